#!/usr/bin/env python3
"""End-to-end tests in the real Pd.

Each case file (cases/*.txt) holds cases like:

    === name of the case
    create quadwin 3 1
    send 0 1            (to the left inlet)
    send@1 4            (to inlet 1; "bang", "size 4" and so on also work)
    expect
    size: 1
    ...
    (blank line or the next "===" ends the case)

For each case the runner writes a patch: one [r] per inlet, the object, a
[print NAME] on every outlet named after what the outlet carries, and a
[loadbang] that sends the messages in order and then "pd quit". It runs the
patch in batch Pd under a timeout, with the built library folder on the
search path, and compares the printed lines with the expected ones. Lines Pd
prints about itself (start-up and the like) are ignored.

--wrapper runs Pd under another program, such as a memory checker:
--wrapper "valgrind --error-exitcode=97 --log-file={log}". "{log}" stands
for a file of the case's own, whose tail is shown when the case fails; a
wrapped case also fails when the run does not end with exit status 0.
A case also fails when Pd exits with a status other than 0; a failing case
shows the exit status and every line Pd printed, its own lines included.

--second-run runs a failing case once more and counts it as passed when
that run passes, showing what the first run printed. It is for the hosts
under an emulator (wine, qemu), where a run now and then ends early having
printed nothing of the patch's: a fault in an object fails both runs.
"""
import concurrent.futures
import os
import shlex
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdtools  # noqa: E402


def parse(path):
    cases, case, section = [], None, None
    for raw in open(path):
        line = raw.rstrip("\n")
        if line.startswith("==="):
            case = {"name": line[3:].strip(), "file": path, "create": None,
                    "sends": [], "expect": []}
            cases.append(case)
            section = "head"
        elif case is None or line.startswith("#"):
            continue
        elif section == "expect":
            if line.strip() == "":
                section = None
            else:
                case["expect"].append(line)
        elif line.startswith("create "):
            case["create"] = line[len("create "):].strip()
        elif line.startswith("send"):
            head, _, msg = line.partition(" ")
            inlet = int(head[5:]) if head.startswith("send@") else 0
            case["sends"].append((inlet, msg.strip()))
        elif line.strip() == "expect":
            section = "expect"
    return cases


def patch_for(case, tag):
    p = pdtools.Patch()
    p.wire(case["create"], tag)
    p.on_load(*[(f"{tag}in{inlet}", msg) for inlet, msg in case["sends"]],
              ("pd", "quit"))
    return p.text()


def keep(line):
    """Drops what Pd says about itself; keeps object output and errors."""
    if not line.strip():
        return False
    for noise in ("ALSA", "JACK", "audio I/O", "priority", "watchdog",
                  "tried ", "input channels", "output channels",
                  "couldn't open MIDI", "Pd-0.", "compiled "):
        if noise in line:
            return False
    return True


def run_pd(pd, libdir, patch, timeout, wrapper=None):
    """Runs the patch text in batch Pd, optionally under `wrapper`.
    Returns (the lines kept, or None on a timeout; problems: an exit
    status other than 0 and the wrapper's log tail; every line printed)."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "wrapper.log")
        prefix = [w.replace("{log}", log) for w in shlex.split(wrapper or "")]
        path = os.path.join(tmp, "case.pd")
        with open(path, "w") as f:
            f.write(patch)
        r = pdtools.run(pdtools.pd_command(pd, path, lib=libdir, wrapper=prefix),
                        timeout)
        if r.timed_out:
            return None, [], []
        problems = []
        if r.returncode != 0:
            problems.append(f"exit status {r.returncode}"
                            + (f" under {prefix[0]}" if prefix else ""))
            if wrapper and os.path.exists(log):
                problems += open(log).read().splitlines()[-80:]
        return [l for l in r.lines if keep(l)], problems, r.lines


def run_case(pd, libdir, case, timeout, wrapper=None):
    got, problems, printed = run_pd(pd, libdir, patch_for(case, "sf"), timeout,
                                    wrapper)
    if got is None:
        return False, ["timed out (did the patch reach pd quit?)"]
    if got == case["expect"] and not problems:
        return True, []
    diff = ["expected:"] + ["  " + l for l in case["expect"]]
    diff += ["got:"] + ["  " + l for l in got]
    if len(printed) > len(got):
        diff += ["all Pd printed:"] + ["  " + l for l in printed]
    return False, diff + problems


def run_case_twice(pd, libdir, case, timeout, wrapper=None):
    """A case that fails is run once more; it passes when the second run
    does, and then tells what the first run printed."""
    ok, first = run_case(pd, libdir, case, timeout, wrapper)
    if ok:
        return True, []
    ok, second = run_case(pd, libdir, case, timeout, wrapper)
    if ok:
        return True, ["passed in a second run; the first run:"] + ["  " + l for l in first]
    return False, ["first run:"] + ["  " + l for l in first] + ["second run:"] + [
        "  " + l for l in second]


def main():
    ap = pdtools.arguments(20)
    ap.add_argument("--wrapper", help="command line to run Pd under; {log} is a log file")
    ap.add_argument("--jobs", type=int, default=1, help="cases run at the same time")
    ap.add_argument("--second-run", action="store_true",
                    help="run a failing case once more (hosts under an emulator)")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    files = args.files or sorted(
        os.path.join(here, "cases", f) for f in os.listdir(os.path.join(here, "cases"))
        if f.endswith(".txt"))
    libdir = os.path.abspath(args.lib)
    failed = total = 0
    cases = [(path, case) for path in files for case in parse(path)]
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        run = run_case_twice if args.second_run else run_case
        results = pool.map(lambda pc: run(args.pd, libdir, pc[1], args.timeout,
                                          args.wrapper), cases)
        for (path, case), (ok, diff) in zip(cases, results):
            total += 1
            label = f"{os.path.basename(path)}: {case['name']}"
            if ok:
                print(f"ok   {label}")
                for l in diff:
                    print("     " + l)
            else:
                failed += 1
                print(f"FAIL {label}")
                for l in diff:
                    print("     " + l)
    print(f"real-Pd cases: {total - failed} passed, {failed} failed")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
