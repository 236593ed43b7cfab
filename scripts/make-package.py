#!/usr/bin/env python3
"""Makes the deken packages (Pd's package manager format) of the externals.

One archive per float size: Pd 0.53 tries the same file names whatever its
float size (on Linux .l_<cpu>, then .pd_linux and .so; on Windows .m_<cpu>,
then .dll), so a folder that held both would make one of the two Pds pick
an external it refuses. Within one archive each CPU has a name of its own,
the first one its Pd tries, so one folder serves every platform:

    streamfit[v0.1.0](Linux-amd64-32)(Linux-arm64-32)(Linux-armv7-32)(Windows-amd64-32).dek
        quadacc.l_amd64  quadacc.l_arm64  quadacc.l_arm  quadacc.m_amd64 ...
    streamfit[v0.1.0](Linux-amd64-64)(Windows-amd64-64).dek
        quadacc.l_amd64  quadacc.m_amd64 ...
        quadacc.linux-amd64-64.so  quadacc.windows-amd64-64.dll ...

The 64-bit archive holds each external a second time under the name that
Pd 0.54 and later try first for 64-bit floats (SYSTEM-CPU-64 with the
system's own extension).

Each archive is a zip holding one folder, streamfit/, with the externals of
every build tree found for its float size (the main build tree and the
variant trees below it that scripts/build-variant.sh makes), the help
patches, README.md and LICENSE. Beside each go its objects list
(….dek.txt: one line per object, its name, a tab and the one-line
description of its help patch's [pd META], which deken's search shows) and
its SHA-256 (….dek.sha256: the digest in hex, which Pd's deken plugin
fetches and compares with the archive's).

usage: make-package.py --build BUILD --version VERSION [--out DIR]
"""
import argparse
import glob
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests"))
from pdtools import OBJECTS  # noqa: E402

# Where each build tree puts its library folder, below the main build tree,
# and the float size its externals are for.
TREES = {"streamfit": 32, "arm64/streamfit": 32, "armhf/streamfit": 32,
         "windows/streamfit": 32, "float64/streamfit": 64,
         "windows64/streamfit": 64}
ELF_CPU = {0x3E: "amd64", 0x03: "i386", 0xB7: "arm64", 0x28: "armv7"}
PE_CPU = {0x8664: "amd64", 0x14C: "i386", 0xAA64: "arm64"}
# The CPU as Pd's loader names it in .l_<cpu> and .m_<cpu>.
PD_CPU = {"amd64": "amd64", "i386": "i386", "arm64": "arm64", "armv7": "arm"}


def cpu_of(path):
    """The CPU an ELF or PE file is for, in deken's words."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:4] == b"\x7fELF":
        return ELF_CPU.get(struct.unpack_from("<H", head, 18)[0])
    if head[:2] == b"MZ":
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe:pe + 4] == b"PE\0\0":
            return PE_CPU.get(struct.unpack_from("<H", head, pe + 4)[0])
    return None


def is_64bit_float(path):
    """Whether an external is for Pd with 64-bit floats: m_pd.h then makes
    it call class_new64, whose name is in its table of imports."""
    with open(path, "rb") as f:
        return b"class_new64" in f.read()


def architecture(path, floatsize):
    """The deken architecture of one external, e.g. Linux-amd64-32 for a
    32-bit-float quadacc.pd_linux; None if it is not an external."""
    name = os.path.basename(path)
    if name.endswith(".pd_linux"):
        system = "Linux"
    elif name.endswith(".dll"):
        system = "Windows"
    else:
        return None
    cpu = cpu_of(path)
    if cpu is None:
        raise SystemExit(f"{path}: not a library for a CPU this script knows")
    if is_64bit_float(path) != (floatsize == 64):
        raise SystemExit(f"{path}: not built for {floatsize}-bit floats")
    return f"{system}-{cpu}-{floatsize}"


def packaged_names(obj, arch):
    """The names an external goes by in the package: the one Pd 0.53 tries
    first on that CPU; for 64-bit floats also the one of newer Pds."""
    system, cpu, floatsize = arch.split("-")
    if system == "Linux":
        names = [f"{obj}.l_{PD_CPU[cpu]}"]
        newer = f"{obj}.linux-{cpu}-64.so"
    else:
        names = [f"{obj}.m_{PD_CPU[cpu]}"]
        newer = f"{obj}.windows-{cpu}-64.dll"
    if floatsize == "64":
        names.append(newer)
    return names


def meta_description(help_patch):
    """The DESCRIPTION text of a help patch's [pd META], unescaped and
    without the comment's box width (", f 80")."""
    text = open(help_patch, encoding="utf-8").read()
    m = re.search(r"#X text -?\d+ -?\d+ DESCRIPTION (.*?)(?<!\\);", text, re.S)
    if not m:
        raise SystemExit(f"{help_patch}: no DESCRIPTION in its [pd META]")
    words = " ".join(m.group(1).split())
    words = re.sub(r"(?<!\\), f \d+$", "", words)
    return re.sub(r" ?\\([,;$])", r"\1", words)


def package(src, build, out, version, externals):
    """Makes one archive and its objects list; returns the archive's path."""
    for arch, found in externals.items():
        missing = sorted(set(OBJECTS) - set(found))
        if missing:
            raise SystemExit(f"{arch}: missing {', '.join(missing)}")
    archs = sorted(externals)
    name = f"streamfit[v{version}]" + "".join(f"({a})" for a in archs)
    lines = []
    with tempfile.TemporaryDirectory() as stage:
        lib = os.path.join(stage, "streamfit")
        os.makedirs(lib)
        for arch in archs:
            for obj, path in externals[arch].items():
                for packaged in packaged_names(obj, arch):
                    shutil.copy2(path, os.path.join(lib, packaged))
        for obj in OBJECTS:
            # As the build wrote it, with the version filled in.
            help_patch = os.path.join(build, "streamfit", obj + "-help.pd")
            shutil.copy2(help_patch, lib)
            lines.append(f"{obj}\t{meta_description(help_patch)}\n")
        for doc in ("README.md", "LICENSE"):
            shutil.copy2(os.path.join(src, doc), lib)
        dek = os.path.join(out, name + ".dek")
        subprocess.run(["zip", "-q", "-r", "-X", dek, "streamfit"], cwd=stage,
                       check=True)
    with open(dek + ".txt", "w", encoding="utf-8") as f:
        f.writelines(lines)
    with open(dek, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(dek + ".sha256", "w") as f:
        f.write(digest + "\n")
    return dek


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the main build tree")
    ap.add_argument("--version", required=True)
    ap.add_argument("--out", help="where the package goes (default BUILD/package)")
    args = ap.parse_args()
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.abspath(args.out or os.path.join(args.build, "package"))

    for old in glob.glob(os.path.join(glob.escape(out), "streamfit[[]v*.dek*")):
        os.remove(old)
    os.makedirs(out, exist_ok=True)
    made = 0
    for floatsize in (32, 64):
        externals = {}  # architecture -> {object: path}
        for tree, size in TREES.items():
            if size != floatsize:
                continue
            for obj in OBJECTS:
                for path in sorted(glob.glob(os.path.join(args.build, tree, obj + ".*"))):
                    arch = architecture(path, floatsize)
                    if arch:
                        externals.setdefault(arch, {})[obj] = path
        if externals:
            print(package(src, args.build, out, args.version, externals))
            made += 1
    if not made:
        raise SystemExit(f"no externals found in {args.build}: build first")
    return 0


if __name__ == "__main__":
    sys.exit(main())
