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
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pdtools import (FITS, OBJECTS, OUTLETS, Patch, arguments,  # noqa: E402
                     console_problems, pd_command, run)

def declaring_patch():
    """Every object, under [declare -path streamfit] as Pd saves it (the
    "#X declare" line takes effect before the objects are made), given a
    point or a value; each count goes to [print count]."""
    p = Patch()
    p.lines.append("#X declare -path streamfit;")
    p.obj("declare -path streamfit")
    lb = p.obj("loadbang")
    point, value = p.msg("1 2"), p.msg("5")
    count = p.obj("print count", 2)
    p.connect(lb, 0, point, 0)
    p.connect(lb, 0, value, 0)
    for name in OBJECTS:
        o = p.obj(name + (" 3" if name in FITS else ""), 1)
        p.connect(point if name in FITS else value, 0, o, 0)
        p.connect(o, OUTLETS[name].index("size"), count, 0)
    return p.text()


def destination(source, build, env, *assignments):
    out = subprocess.run(["make", "-s", "-n", "-C", source, "install",
                          f"BUILD={build}", *assignments], env=env,
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "scripts/install.sh" in line:
            return line.split()[-1]
    return None


def main():
    ap = arguments(20)
    ap.add_argument("--source", default=".")
    ap.add_argument("--build", default="build")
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
        for name in OBJECTS:
            if not os.path.isfile(os.path.join(user, f"{name}-help.pd")):
                failures.append(f"{name}-help.pd was not installed")
        for name in ["README.md", "LICENSE"]:
            if not os.path.isfile(os.path.join(user, name)):
                failures.append(f"{name} was not installed")
        patch = os.path.join(home, "elsewhere", "uses-streamfit.pd")
        os.makedirs(os.path.dirname(patch))
        with open(patch, "w") as f:
            f.write(declaring_patch())
        r = run(pd_command(args.pd, patch, send="pd quit"), args.timeout, env=env)
        if r.timed_out:
            failures.append("Pd timed out (did it reach pd quit?)")
        else:
            failures += console_problems(r.lines)
            counts = [l for l in r.lines if l.startswith("count:")]
            if counts != ["count: 1"] * len(OBJECTS):
                failures.append(f"expected {len(OBJECTS)} objects to count 1, "
                                "got: " + " | ".join(counts))
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok   make install: destinations, and Pd finds every object")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
