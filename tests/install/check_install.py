#!/usr/bin/env python3
"""make install: where it installs, and that Pd finds what it installed.

1. `make -n install` shows the destination for the default (the user's
   ~/.local/lib/pd/extra/streamfit), for PREFIX, for PDLIBDIR (which wins
   over PREFIX) and with DESTDIR in front.
2. The install script fills a fresh HOME's ~/.local/lib/pd/extra/streamfit;
   Pd started with that HOME (and no -path) creates every object of a patch
   elsewhere that says [declare -path streamfit], and each answers a point
   or a value.

    check_install.py --source . --build build [--pd pd]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "help"))
from open_help import console_problems  # noqa: E402

# As Pd saves a patch with [declare]: the "#X declare" line takes effect
# before the objects are made.
PATCH = """#N canvas 0 0 600 300 10;
#X declare -path streamfit;
#X obj 10 10 declare -path streamfit;
#X obj 10 40 loadbang;
#X msg 10 70 1 2;
#X obj 10 100 quadacc;
#X obj 10 130 quadwin 3;
#X obj 10 160 slopeacc;
#X obj 10 190 slopewin 2;
#X obj 200 100 ringkeep;
#X obj 10 230 print count;
#X msg 200 70 5;
#X connect 1 0 2 0;
#X connect 2 0 3 0;
#X connect 2 0 4 0;
#X connect 2 0 5 0;
#X connect 2 0 6 0;
#X connect 1 0 9 0;
#X connect 9 0 7 0;
#X connect 3 6 8 0;
#X connect 4 6 8 0;
#X connect 5 5 8 0;
#X connect 6 5 8 0;
#X connect 7 2 8 0;
"""


def destination(source, build, env, *assignments):
    out = subprocess.run(["make", "-s", "-n", "-C", source, "install",
                          f"BUILD={build}", *assignments], env=env,
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "scripts/install.sh" in line:
            return line.split()[-1]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", default=".")
    ap.add_argument("--build", default="build")
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--timeout", type=float, default=20)
    args = ap.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    failures = []
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home)
        env.pop("PREFIX", None)
        env.pop("PDLIBDIR", None)
        env.pop("DESTDIR", None)
        user = os.path.join(home, ".local/lib/pd/extra/streamfit")
        for assignments, want in [
                ((), user),
                (("PREFIX=/opt/pd",), "/opt/pd/lib/pd/extra/streamfit"),
                (("PDLIBDIR=/srv/pd", "PREFIX=/opt/pd"), "/srv/pd/streamfit"),
                (("DESTDIR=/tmp/stage", "PREFIX=/usr"),
                 "/tmp/stage/usr/lib/pd/extra/streamfit")]:
            got = destination(source, build, env, *assignments)
            if got != want:
                failures.append(f"make install {' '.join(assignments)}: "
                                f"installs into {got}, expected {want}")

        subprocess.run(["sh", os.path.join(source, "scripts/install.sh"),
                        os.path.join(build, "streamfit"), user], check=True,
                       stdout=subprocess.DEVNULL)
        for name in ["quadacc", "quadwin", "slopeacc", "slopewin", "ringkeep"]:
            if not os.path.isfile(os.path.join(user, f"{name}-help.pd")):
                failures.append(f"{name}-help.pd was not installed")
        for name in ["README.md", "LICENSE"]:
            if not os.path.isfile(os.path.join(user, name)):
                failures.append(f"{name} was not installed")
        patch = os.path.join(home, "elsewhere", "uses-streamfit.pd")
        os.makedirs(os.path.dirname(patch))
        with open(patch, "w") as f:
            f.write(PATCH)
        try:
            p = subprocess.run(
                [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch",
                 "-stderr", "-noprefs", "-open", patch, "-send", "pd quit"],
                env=env, capture_output=True, text=True, timeout=args.timeout)
            lines = (p.stdout + p.stderr).splitlines()
            failures += console_problems(lines)
            counts = [l for l in lines if l.startswith("count:")]
            if counts != ["count: 1"] * 5:
                failures.append("expected five objects to count 1, got: "
                                + " | ".join(counts))
        except subprocess.TimeoutExpired:
            failures.append("Pd timed out (did it reach pd quit?)")
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok   make install: destinations, and Pd finds every object")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
