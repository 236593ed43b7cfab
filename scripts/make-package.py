#!/usr/bin/env python3
"""Makes the deken package (Pd's package manager format) of the externals.

The package is a zip archive named after the library, its version and the
architectures it carries, e.g.

    streamfit[v0.1.0](Linux-amd64-32)(Linux-amd64-64)(Windows-amd64-32).dek

holding one folder, streamfit/, with the externals of every build found
(the main build tree and the variant trees below it that
scripts/build-variant.sh makes), the help patches, README.md and LICENSE.
Beside it goes the objects list (….dek.txt): one line per object, its name,
a tab and the one-line description of its help patch's [pd META].

usage: make-package.py --build BUILD --version VERSION [--out DIR]
"""
import argparse
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

OBJECTS = ["quadacc", "quadwin", "ringkeep", "slopeacc", "slopewin"]
# What an object is when it has no help patch yet to say so.
FALLBACK = {
    "quadacc": "least-squares parabola fit to every point since the last clear",
    "quadwin": "least-squares parabola fit to the last N points",
    "ringkeep": "keeps the last N floats, first in, first out",
    "slopeacc": "least-squares line fit to every point since the last clear",
    "slopewin": "least-squares line fit to the last N points",
}
# Where each build tree puts its library folder, below the main build tree.
TREES = ["streamfit", "float64/streamfit", "windows/streamfit"]
ELF_CPU = {0x3E: "amd64", 0x03: "i386", 0xB7: "arm64", 0x28: "armv7"}
PE_CPU = {0x8664: "amd64", 0x14C: "i386", 0xAA64: "arm64"}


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


def architecture(path):
    """The deken architecture of one external, from its file form, e.g.
    Linux-amd64-32 for quadacc.pd_linux; None if it is not an external."""
    name = os.path.basename(path)
    if name.endswith(".pd_linux"):
        system, floatsize = "Linux", 32
    elif re.search(r"\.linux-\w+-64\.so$", name):
        system, floatsize = "Linux", 64
    elif name.endswith(".dll"):
        system, floatsize = "Windows", 32
    elif name.endswith(".pd_darwin"):
        system, floatsize = "Darwin", 32
    else:
        return None
    cpu = cpu_of(path)
    if cpu is None:
        raise SystemExit(f"{path}: not a library for a CPU this script knows")
    return f"{system}-{cpu}-{floatsize}"


def meta_description(help_patch):
    """The DESCRIPTION text of a help patch's [pd META], unescaped."""
    text = open(help_patch, encoding="utf-8").read()
    m = re.search(r"#X text -?\d+ -?\d+ DESCRIPTION (.*?)(?<!\\);", text, re.S)
    if not m:
        return None
    words = " ".join(m.group(1).split())
    return re.sub(r" ?\\([,;$])", r"\1", words)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the main build tree")
    ap.add_argument("--version", required=True)
    ap.add_argument("--out", help="where the package goes (default BUILD/package)")
    args = ap.parse_args()
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.abspath(args.out or os.path.join(args.build, "package"))

    externals = {}  # architecture -> {object: path}
    for tree in TREES:
        for obj in OBJECTS:
            for path in sorted(glob.glob(os.path.join(args.build, tree, obj + ".*"))):
                arch = architecture(path)
                if arch:
                    externals.setdefault(arch, {})[obj] = path
    if not externals:
        raise SystemExit(f"no externals found in {args.build}: build first")
    for arch, found in externals.items():
        missing = sorted(set(OBJECTS) - set(found))
        if missing:
            raise SystemExit(f"{arch}: missing {', '.join(missing)}")

    archs = sorted(externals)
    name = f"streamfit[v{args.version}]" + "".join(f"({a})" for a in archs)
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(glob.escape(out), "streamfit[[]v*.dek*")):
        os.remove(old)

    lines = []
    with tempfile.TemporaryDirectory() as stage:
        lib = os.path.join(stage, "streamfit")
        os.makedirs(lib)
        for arch in archs:
            for path in externals[arch].values():
                shutil.copy2(path, lib)
        for obj in OBJECTS:
            help_patch = os.path.join(src, obj, obj + "-help.pd")
            description = None
            if os.path.exists(help_patch):
                shutil.copy2(help_patch, lib)
                description = meta_description(help_patch)
            lines.append(f"{obj}\t{description or FALLBACK[obj]}\n")
        for doc in ("README.md", "LICENSE"):
            shutil.copy2(os.path.join(src, doc), lib)
        dek = os.path.join(out, name + ".dek")
        subprocess.run(["zip", "-q", "-r", "-X", dek, "streamfit"], cwd=stage,
                       check=True)
    with open(dek + ".txt", "w", encoding="utf-8") as f:
        f.writelines(lines)
    print(dek)
    return 0


if __name__ == "__main__":
    sys.exit(main())
