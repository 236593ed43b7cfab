#!/usr/bin/env python3
"""The demo patch, headless as `make demo` runs it without a display: it must
end by itself, post no errors, and print one line per object in which what
the object found agrees with the true curve:

    quadacc: true a 2 b 0.5 c -0.1 / fitted a 2.00241 b 0.499859 ...

Each fitted coefficient must lie within 5 % of its true value (at least
0.05): the noise is within +-0.1 on 40 to 200 points. ringkeep must keep
exactly the last 5 values sent.

    check_demo.py --lib build/streamfit --patch demo/demo.pd [--pd pd]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pdtools import (FITS, OBJECTS, arguments, console_problems,  # noqa: E402
                     pd_command, run)


def numbers_after(words, names):
    """{name: value} for every `name value` pair among the words."""
    out = {}
    for i, w in enumerate(words[:-1]):
        if w in names:
            try:
                out[w] = float(words[i + 1])
            except ValueError:
                pass
    return out


def check_fit(name, line):
    true_part, sep, fitted_part = line.partition(" / fitted")
    if not sep:
        return [f"{name}: no true / fitted pair in: {line}"]
    true = numbers_after(true_part.split(), {"a", "b", "c"})
    fitted = numbers_after(fitted_part.split(), {"a", "b", "c"})
    problems = []
    if not true or set(true) != set(fitted):
        return [f"{name}: coefficients do not pair up in: {line}"]
    for k, v in true.items():
        if abs(fitted[k] - v) > max(0.05, 0.05 * abs(v)):
            problems.append(f"{name}: {k} fitted {fitted[k]}, true {v}")
    return problems


def check_ringkeep(line):
    words = line.split()
    try:
        sent = words[words.index("sent") + 1:words.index("/")]
        kept = words[words.index("first") + 1:len(words) - 4]
        fell = words[-1]
    except ValueError:
        return [f"ringkeep: cannot read: {line}"]
    problems = []
    if len(sent) != 5 or kept != sent:
        problems.append(f"ringkeep: kept {kept}, last sent {sent}")
    if fell != "195":
        problems.append(f"ringkeep: {fell} fell out, expected 195")
    return problems


def main():
    ap = arguments(30)
    ap.add_argument("--patch", default="demo/demo.pd")
    args = ap.parse_args()
    r = run(pd_command(args.pd, args.patch, lib=args.lib, send="pd quit"),
            args.timeout)
    if r.timed_out:
        print("FAIL the demo did not end (pd quit)")
        return 1
    lines = r.lines
    problems = console_problems(lines)
    for name in OBJECTS:
        mine = [l for l in lines if l.startswith(name + ": ")]
        if len(mine) != 1:
            problems.append(f"{name}: expected one line, got {len(mine)}")
            continue
        problems += (check_fit(name, mine[0]) if name in FITS
                     else check_ringkeep(mine[0]))
    for l in lines:
        print("     " + l)
    for pr in problems:
        print("FAIL " + pr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
