#!/usr/bin/env python3
"""Makes the deken packages from the build trees, unpacks each as a user
would and loads every object from the unpacked folder in every Pd host the
package is for.

Two archives, one per float size, each named with the architectures it
carries:

    streamfit[vV](Linux-amd64-32)(Linux-arm64-32)(Linux-armv7-32)(Windows-amd64-32).dek
    streamfit[vV](Linux-amd64-64)(Windows-amd64-64).dek

Checks that each holds one folder streamfit/ with every object's external
under the name of each of its architectures, the help patches, README.md
and LICENSE; that its objects list names every object with its help
patch's META description (the words only, not the comment's box width);
that its .sha256 holds the archive's digest as Pd's deken plugin reads it
(the file's text, trimmed and in lower case); and that each host, with only the unpacked
folder on its path and the folder left as it is, loads each object from
the file meant for it, the object answers a message, and every packaged
help patch opens with all its objects created.

usage: check_package.py --build BUILD --version VERSION
           --host ARCH=PD [--host ARCH=PD ...]
ARCH is a deken architecture (Linux-arm64-32) and PD the command that runs
that host's Pd (scripts/pd-hosts.sh makes one for each host it builds).
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdtools import FITS, OBJECTS, OUTLETS, Patch, pd_command  # noqa: E402

PACKAGES = [
    ["Linux-amd64-32", "Linux-arm64-32", "Linux-armv7-32", "Windows-amd64-32"],
    ["Linux-amd64-64", "Windows-amd64-64"],
]
# The name Pd 0.53 tries first for an external, by architecture; the
# 64-bit-float externals also go by the name newer Pds try first.
FIRST_NAME = {"Linux-amd64": ".l_amd64", "Linux-arm64": ".l_arm64",
              "Linux-armv7": ".l_arm", "Windows-amd64": ".m_amd64"}
NEWER_NAME = {"Linux-amd64-64": ".linux-amd64-64.so",
              "Windows-amd64-64": ".windows-amd64-64.dll"}


def described(help_patch):
    """The words of the DESCRIPTION comment: up to its first unescaped
    comma, after which a comment's box width follows."""
    text = " ".join(open(help_patch, encoding="utf-8").read().split())
    m = re.search(r"DESCRIPTION ((?:\\.|[^\\;,])*)", text)
    return (m.group(1).strip().replace(" \\,", ",").replace(" \\;", ";")
            if m else None)


def load_patch():
    """Each object behind a [r], its count outlet on a [print] named after
    it; a [loadbang] sends each a point (a fit) or a value, then quits Pd:
    each prints "NAME: 1"."""
    p = Patch()
    for obj in OBJECTS:
        p.wire(obj, f"sf_{obj}",
               [obj if o == "size" else None for o in OUTLETS[obj]])
    p.on_load(*[(f"sf_{obj}in0", "0 1" if obj in FITS else "5")
                for obj in OBJECTS], ("pd", "quit"))
    return p.text()


def run(cmd, timeout):
    """What Pd printed, or None when it did not quit in time."""
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout + p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--host", action="append", default=[],
                    help="ARCH=PD: the Pd that runs externals of ARCH")
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()
    hosts = dict(h.split("=", 1) for h in args.host)
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    failures = []

    def check(ok, what):
        print(f"{'ok  ' if ok else 'FAIL'} {what}", flush=True)
        if not ok:
            failures.append(what)
        return ok

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        subprocess.run([sys.executable, os.path.join(src, "scripts", "make-package.py"),
                        "--build", args.build, "--version", args.version,
                        "--out", out], check=True)
        names = [f"streamfit[v{args.version}]" + "".join(f"({a})" for a in archs)
                 + ".dek" for archs in PACKAGES]
        made = sorted(os.listdir(out))
        if not check(made == sorted(names + [n + ext for n in names
                                             for ext in (".txt", ".sha256")]),
                     f"package files {made}"):
            return 1

        patch = os.path.join(tmp, "load.pd")
        with open(patch, "w") as f:
            f.write(load_patch())

        for archs, name in zip(PACKAGES, names):
            print(f"---- {name}")
            dek = os.path.join(out, name)
            with open(dek, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(dek + ".sha256") as f:
                check(f.read().strip().lower() == digest,
                      f"{name}.sha256 holds the archive's SHA-256")
            with zipfile.ZipFile(dek) as z:
                entries = z.namelist()
            check(all(e.startswith("streamfit/") for e in entries),
                  "every entry is inside streamfit/")
            files = {e[len("streamfit/"):] for e in entries} - {""}
            want = {"README.md", "LICENSE"}
            want |= {f"{o}-help.pd" for o in OBJECTS
                     if os.path.exists(os.path.join(src, o, f"{o}-help.pd"))}
            for arch in archs:
                exts = [FIRST_NAME[arch.rsplit("-", 1)[0]]]
                exts += [NEWER_NAME[arch]] if arch in NEWER_NAME else []
                want |= {o + ext for o in OBJECTS for ext in exts}
            check(files == want, f"contents: missing {sorted(want - files)}, "
                                 f"unexpected {sorted(files - want)}")

            unpacked = os.path.join(tmp, "unpacked-" + archs[0])
            subprocess.run(["unzip", "-q", dek, "-d", unpacked], check=True)
            lib = os.path.join(unpacked, "streamfit")

            listed = [l.rstrip("\n").split("\t")
                      for l in open(dek + ".txt", encoding="utf-8")]
            check([l[0] for l in listed] == OBJECTS, "objects list names every object")
            for row in listed:
                check(not re.search(r", f \d+$", row[-1]),
                      f"{row[0]}: no box width in its description")
                help_patch = os.path.join(lib, row[0] + "-help.pd")
                if len(row) == 2 and os.path.exists(help_patch):
                    check(row[1] == described(help_patch),
                          f"{row[0]}: listed as its help patch describes it: {row[1]!r}")
                else:
                    check(len(row) == 2 and row[1].strip() != "",
                          f"{row[0]}: one description: {row[1:]!r}")

            helps = sorted(os.path.join(lib, f) for f in os.listdir(lib)
                           if f.endswith("-help.pd"))
            check(all("@PROJECT_VERSION@" not in open(h, encoding="utf-8").read()
                      for h in helps), "the help patches show the version")
            for arch in archs:
                pd = hosts.get(arch)
                if not check(pd is not None, f"{arch}: a Pd host to load it in"):
                    continue
                ext = FIRST_NAME[arch.rsplit("-", 1)[0]]
                log = run(pd_command(pd, patch, lib=lib, flags=["-verbose"]),
                          args.timeout)
                if not check(log is not None,
                             f"{arch}: Pd ran the load patch and quit before the timeout"):
                    continue
                bad = not check("couldn't create" not in log and "refusing" not in log,
                                f"{arch}: Pd created every object")
                for obj in OBJECTS:
                    loaded = re.search(rf"tried (\S*{obj}\.\S+) and succeeded", log)
                    path = loaded.group(1).replace("\\", "/") if loaded else ""
                    bad |= not check(path.endswith(f"/{os.path.basename(unpacked)}"
                                                   f"/streamfit/{obj}{ext}"),
                                     f"{arch}: {obj} loaded from {obj}{ext} in the "
                                     f"unpacked folder ({path or 'not loaded'})")
                    bad |= not check(f"{obj}: 1" in log.splitlines(),
                                     f"{arch}: {obj} answers a message")
                # The packaged help patches find their object from where they lie.
                helplog = run(pd_command(pd, *helps, lib=lib, send="pd quit"),
                              args.timeout)
                bad |= not check(helplog is not None and "couldn't create" not in helplog,
                                 f"{arch}: {len(helps)} help patches open from the "
                                 "package with every object created")
                if bad:
                    print(log, helplog or "", sep="\n")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
