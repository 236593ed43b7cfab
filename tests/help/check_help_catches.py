#!/usr/bin/env python3
"""The help check fails where a help patch goes wrong: each case below
changes one thing in a copy of a help patch and expects check_help to
report it.

    check_help_catches.py --facts build/tests/help_facts --lib build/streamfit \\
        --extension .pd_linux --version 0.1.0
"""
import os
import re
import shutil
import sys
import tempfile

import check_help

# (object, pattern, replacement, what the check must report)
CASES = [
    ("quadwin", r"#X text \d+ \d+ 1st: size <f>;\n", "",
     "inlet 1st: 'size' is not documented"),
    ("ringkeep", r"#X text \d+ \d+ 2nd: float;\n", "",
     "inlet 2nd: 'float' is not documented"),
    ("quadacc", r"#X text (\d+ \d+) 1st: clear;", r"#X text \1 1st: reset;",
     "documents '1st: reset'"),
    ("slopewin", r"#X text \d+ \d+ 2nd: anything;\n", "",
     "arguments documented"),
    ("slopeacc", r"#X text (\d+ \d+) 6th: count;", r"#X text \1 7th: count;",
     "outlets documented"),
    ("ringkeep", r"#X text \d+ \d+ ringkeep: buffer is empty(, f \d+)?;\n", "",
     "console line not shown: ringkeep: buffer is empty"),
    ("quadacc", r"#X text \d+ \d+ OUTLET_6 [^;]*;\n", "", "META: OUTLET_k"),
    ("slopewin", r"VERSION @PROJECT_VERSION@|VERSION \d[\w.]*", "VERSION 0.0.1",
     "META: VERSION 0.0.1"),
    ("slopeacc", r"#X msg (\d+ \d+) 7;", r"#X msg \1 8 9;",
     "does not post what the patch shows beside it"),
    # the last comment showing the line: the one beside [list a b(
    ("quadwin", r"#X text (\d+ \d+) quadwin: needs a list of two numbers: x y"
     r"(, f \d+)?;(?![\s\S]*quadwin: needs a list)",
     r"#X text \1 the same again;",
     "clicking [list a b( posts: quadwin: needs a list"),
    ("quadacc", r"#X obj (\d+ \d+) quadacc;", r"#X obj \1 quadaccc;",
     "couldn't create"),
]


def main():
    args = check_help.arguments(__doc__.splitlines()[0]).parse_args()
    facts = check_help.read_facts(args.facts)
    failed = 0
    for name, pattern, replacement, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            for f in os.listdir(args.lib):
                shutil.copy(os.path.join(args.lib, f), tmp)
            path = os.path.join(tmp, f"{name}-help.pd")
            with open(path) as f:
                changed, n = re.subn(pattern, replacement, f.read(), count=1)
            problems = None
            if n:
                with open(path, "w") as f:
                    f.write(changed)
                problems = check_help.check_patch(
                    args.pd, tmp, name, path, facts[name], args.extension,
                    args.version, args.timeout)
        caught = problems is not None and any(expected in p for p in problems)
        print(("ok   " if caught else "FAIL ") +
              f"{name}: {pattern!r} -> {replacement!r}")
        if problems is None:
            print("     the pattern is not in the help patch")
        elif not caught:
            print(f"     expected: {expected}")
            for p in problems:
                print("     got: " + p)
        failed += not caught
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
