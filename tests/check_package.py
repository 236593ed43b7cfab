#!/usr/bin/env python3
"""Makes the deken package from the build trees, unpacks it as a user would
and loads every object from the unpacked folder in the real Pd.

Checks the archive's name (version and the three architectures), that it
holds one folder streamfit/ with every object's external for each
architecture, the help patches, README.md and LICENSE; that the objects
list names every object with its help patch's META description; and that
Pd, with only the unpacked folder on its path, creates each object from
there and the object answers a message, and opens every packaged help
patch with all its objects created.

usage: check_package.py --build BUILD --version VERSION [--pd pd]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

OBJECTS = ["quadacc", "quadwin", "ringkeep", "slopeacc", "slopewin"]
ARCHS = ["Linux-amd64-32", "Linux-amd64-64", "Windows-amd64-32"]
EXTENSIONS = [".pd_linux", ".linux-amd64-64.so", ".dll"]
# A message each object answers on its rightmost outlet (the count), and
# the first count it sends.
FIRST = {"quadacc": "0 1", "quadwin": "0 1", "slopeacc": "0 1",
         "slopewin": "0 1", "ringkeep": "5"}
COUNT_OUTLET = {"quadacc": 6, "quadwin": 6, "slopeacc": 5, "slopewin": 5,
                "ringkeep": 2}


def described(help_patch):
    text = " ".join(open(help_patch, encoding="utf-8").read().split())
    m = re.search(r"DESCRIPTION (.*?[^\\]);", text)
    return m.group(1).replace(" \\,", ",").replace(" \\;", ";") if m else None


def load_patch():
    """Each object behind a [r], its count outlet on a [print] named after
    it; a [loadbang] sends each its message, then quits Pd."""
    lines = ["#N canvas 0 0 600 400 10;"]
    for i, obj in enumerate(OBJECTS):
        lines.append(f"#X obj {10 + 100 * i} 10 r sf_{obj};")    # 3i
        lines.append(f"#X obj {10 + 100 * i} 50 {obj};")         # 3i+1
        lines.append(f"#X obj {10 + 100 * i} 90 print {obj};")   # 3i+2
    n = 3 * len(OBJECTS)
    body = "".join(f" \\; sf_{obj} {FIRST[obj]}" for obj in OBJECTS)
    lines.append("#X obj 10 200 loadbang;")
    lines.append(f"#X msg 10 230{body} \\; pd quit;")
    for i, obj in enumerate(OBJECTS):
        lines.append(f"#X connect {3 * i} 0 {3 * i + 1} 0;")
        lines.append(f"#X connect {3 * i + 1} {COUNT_OUTLET[obj]} {3 * i + 2} 0;")
    lines.append(f"#X connect {n} 0 {n + 1} 0;")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--timeout", type=float, default=30)
    args = ap.parse_args()
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    failures = []

    def check(ok, what):
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            failures.append(what)
        return ok

    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        subprocess.run([sys.executable, os.path.join(src, "scripts", "make-package.py"),
                        "--build", args.build, "--version", args.version,
                        "--out", out], check=True)
        name = f"streamfit[v{args.version}]" + "".join(f"({a})" for a in ARCHS) + ".dek"
        made = sorted(os.listdir(out))
        if not check(made == [name, name + ".txt"], f"package files {made}"):
            return 1

        dek = os.path.join(out, name)
        with zipfile.ZipFile(dek) as z:
            entries = z.namelist()
        check(all(e.startswith("streamfit/") for e in entries),
              "every entry is inside streamfit/")
        files = {e[len("streamfit/"):] for e in entries} - {""}
        want = {o + ext for o in OBJECTS for ext in EXTENSIONS}
        want |= {"README.md", "LICENSE"}
        want |= {f"{o}-help.pd" for o in OBJECTS
                 if os.path.exists(os.path.join(src, o, f"{o}-help.pd"))}
        check(files == want, f"contents: missing {sorted(want - files)}, "
                             f"unexpected {sorted(files - want)}")

        unpacked = os.path.join(tmp, "unpacked")
        subprocess.run(["unzip", "-q", dek, "-d", unpacked], check=True)
        lib = os.path.join(unpacked, "streamfit")

        listed = [l.rstrip("\n").split("\t") for l in open(dek + ".txt", encoding="utf-8")]
        check([l[0] for l in listed] == OBJECTS, "objects list names every object")
        for row in listed:
            help_patch = os.path.join(lib, row[0] + "-help.pd")
            if len(row) == 2 and os.path.exists(help_patch):
                check(row[1] == described(help_patch),
                      f"{row[0]}: listed as its help patch describes it: {row[1]!r}")
            else:
                check(len(row) == 2 and row[1].strip() != "",
                      f"{row[0]}: one description: {row[1:]!r}")

        patch = os.path.join(tmp, "load.pd")
        with open(patch, "w") as f:
            f.write(load_patch())
        cmd = [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr",
               "-noprefs", "-verbose", "-path", lib, "-open", patch]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True,
                               timeout=args.timeout)
            log = p.stdout + p.stderr
        except subprocess.TimeoutExpired:
            check(False, "Pd ran the load patch and quit before the timeout")
            return 1
        check("couldn't create" not in log, "Pd created every object")
        for obj in OBJECTS:
            loaded = re.search(rf"tried (\S*/{obj}\.\S+) and succeeded", log)
            check(loaded is not None and
                  os.path.dirname(loaded.group(1)) == lib,
                  f"{obj}: loaded from the unpacked folder "
                  f"({loaded.group(1) if loaded else 'not loaded'})")
            check(f"{obj}: 1" in log.splitlines(), f"{obj}: answers a message")

        # The packaged help patches find their object from where they lie.
        helps = sorted(os.path.join(lib, f) for f in os.listdir(lib)
                       if f.endswith("-help.pd"))
        if helps:
            cmd = [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch",
                   "-stderr", "-noprefs", "-path", lib]
            for h in helps:
                cmd += ["-open", h]
            cmd += ["-send", "pd quit"]
            try:
                p = subprocess.run(cmd, capture_output=True, text=True,
                                   timeout=args.timeout)
                helplog = p.stdout + p.stderr
                check("couldn't create" not in helplog,
                      f"{len(helps)} help patches open from the package "
                      "with every object created")
            except subprocess.TimeoutExpired:
                helplog = ""
                check(False, "Pd opened the help patches and quit before the timeout")
            log += helplog
        if failures:
            print(log)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
