#!/usr/bin/env python3
"""Opens every help patch of the library folder in the real Pd, headless.

Each NAME-help.pd in the folder (and one per object is required) is opened
in batch Pd with the folder on the search path; its [loadbang]s run (the fit
objects' patches feed their object a stream of points and draw the fit),
then "pd quit" ends Pd. The test fails on anything Pd reports as wrong: an
object that cannot be created, a connection that fails, an error or a
warning on the console. Then two copies of it, from two folders, are open
in one Pd at once, as when a user opens the help patch a second time from
elsewhere: they must post no line that one copy alone does not (such as a
data structure's template defined twice).

    open_help.py --lib build/streamfit [--pd pd] [--timeout 20]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdtools  # noqa: E402

from pdtools import OBJECTS, console_problems  # noqa: E402,F401


def open_patch(pd, libdir, path, timeout):
    r = pdtools.run(pdtools.pd_command(pd, path, lib=libdir, send="pd quit"),
                    timeout)
    if r.timed_out:
        return ["timed out (did Pd reach pd quit?)"]
    problems = console_problems(r.lines)
    if r.returncode != 0:
        problems.append(f"pd exited with {r.returncode}")
    with tempfile.TemporaryDirectory() as tmp:
        copies = []
        for k in ("one", "two"):
            os.mkdir(os.path.join(tmp, k))
            copies.append(shutil.copy(path, os.path.join(tmp, k)))
        twice = pdtools.run(pdtools.pd_command(pd, *copies, lib=libdir,
                                               send="pd quit"), timeout)
    if twice.timed_out:
        return problems + ["two copies: timed out (did Pd reach pd quit?)"]
    problems += [f"two copies open post: {l}" for l in twice.lines
                 if l not in r.lines]
    return problems


def main():
    args = pdtools.arguments(20).parse_args()
    libdir = os.path.abspath(args.lib)
    failed = 0
    for name in OBJECTS:
        path = os.path.join(libdir, f"{name}-help.pd")
        if not os.path.isfile(path):
            problems = ["missing from the library folder"]
        else:
            problems = open_patch(args.pd, libdir, path, args.timeout)
        failed += pdtools.report(f"{name}-help.pd", problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
