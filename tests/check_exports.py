#!/usr/bin/env python3
"""Checks the dynamic symbols and library dependencies of each external.

A fit external exports its set-up function and its constructor, ringkeep
only its set-up function, and none links the C++ runtime."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdtools import FITS, OBJECTS  # noqa: E402

EXPORTS = {obj: {f"{obj}_setup"} | ({f"{obj}_new"} if obj in FITS else set())
           for obj in OBJECTS}
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6"}


def main(libdir, ext):
    bad = 0
    for obj, want in EXPORTS.items():
        path = f"{libdir}/{obj}{ext}"
        out = subprocess.run(["nm", "-D", "--defined-only", path],
                             capture_output=True, text=True, check=True).stdout
        got = {l.split()[-1] for l in out.splitlines() if l.strip()}
        needed = set()
        for l in subprocess.run(["readelf", "-d", path], capture_output=True,
                                text=True, check=True).stdout.splitlines():
            if "(NEEDED)" in l:
                needed.add(l.split("[")[1].rstrip("]"))
        ok = got == want and needed <= ALLOWED_NEEDED
        print(f"{'ok  ' if ok else 'FAIL'} {obj}{ext}: exports {sorted(got)}, needs {sorted(needed)}")
        bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
