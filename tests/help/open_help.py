#!/usr/bin/env python3
"""Opens every help patch of the library folder in the real Pd, headless.

Each NAME-help.pd in the folder (and one per object is required) is opened
in batch Pd with the folder on the search path; its [loadbang]s run (the fit
objects' patches feed their object a stream of points and draw the fit),
then "pd quit" ends Pd. The test fails on anything Pd reports as wrong: an
object that cannot be created, a connection that fails, an error or a
warning on the console.

    open_help.py --lib build/streamfit [--pd pd] [--timeout 20]
"""
import argparse
import os
import re
import subprocess
import sys

OBJECTS = ["quadacc", "quadwin", "slopeacc", "slopewin", "ringkeep"]

# What Pd prints when a patch is broken, and what pd_error and warnings
# print with -stderr.
BAD = re.compile(r"couldn't create|connection failed|^error|error:|warning|"
                 r"no such|bad arguments|not found|can't", re.IGNORECASE)


def console_problems(lines):
    """The console lines that report a problem, each once; Pd names an
    object it cannot create on the line before "couldn't create"."""
    problems = []
    for i, l in enumerate(lines):
        if BAD.search(l):
            if "couldn't create" in l and i > 0:
                l = lines[i - 1].strip() + " " + l.strip()
            if l not in problems:
                problems.append(l)
    return problems


def open_patch(pd, libdir, path, timeout):
    cmd = [pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr",
           "-noprefs", "-path", libdir, "-open", path, "-send", "pd quit"]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        return ["timed out (did Pd reach pd quit?)"]
    problems = console_problems((p.stdout + p.stderr).splitlines())
    if p.returncode != 0:
        problems.append(f"pd exited with {p.returncode}")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--timeout", type=float, default=20)
    args = ap.parse_args()
    libdir = os.path.abspath(args.lib)
    failed = 0
    for name in OBJECTS:
        path = os.path.join(libdir, f"{name}-help.pd")
        if not os.path.isfile(path):
            problems = ["missing from the library folder"]
        else:
            problems = open_patch(args.pd, libdir, path, args.timeout)
        print(("FAIL " if problems else "ok   ") + f"{name}-help.pd")
        for l in problems:
            print("     " + l)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
