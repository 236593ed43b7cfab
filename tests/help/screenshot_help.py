#!/usr/bin/env python3
"""Screenshots of every help patch, opened in the real Pd GUI under Xvfb.

For each NAME-help.pd in the library folder it starts Pd with its GUI on a
virtual X display of its own, waits for the patch window, grabs it once it
has stopped changing (xwd) and writes OUTDIR/NAME-help.png (netpbm). Pd
then quits by itself: a small companion patch polls for a file that this
script creates once the picture is taken. The console must stay free of
errors, as in the headless test (open_help.py).

Without Xvfb, Pd's GUI, xwd or netpbm the test is skipped (exit code 77),
since there is nothing to look at then.

    screenshot_help.py --lib build/streamfit --out build/screenshots
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from open_help import OBJECTS, console_problems

SKIP = 77
TOOLS = ["Xvfb", "xwininfo", "xwd", "xwdtopnm", "pnmtopng"]
PD_GUI = "/usr/lib/puredata/tcl/pd-gui.tcl"

# Quits Pd once the file `done` exists, or after 60 s whatever happens. It
# sits in a corner the help patches do not reach.
COMPANION = """#N canvas 1800 1100 100 60 10;
#X obj 10 10 loadbang;
#X obj 10 30 metro 100;
#X msg 10 50 symbol {done};
#X obj 10 70 file isfile;
#X obj 10 90 sel 1;
#X msg 10 110 \\; pd quit;
#X obj 100 50 f;
#X obj 130 50 + 1;
#X obj 100 70 sel 600;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 2 0 3 0;
#X connect 3 0 4 0;
#X connect 4 0 5 0;
#X connect 1 0 6 0;
#X connect 6 0 7 0;
#X connect 7 0 6 1;
#X connect 6 0 8 0;
#X connect 8 0 5 0;
"""


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


def start_xvfb(tmp):
    """Starts Xvfb on a free display; returns (process, ':N')."""
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24",
         "-nolisten", "tcp", "-auth", os.path.join(tmp, "xauth")],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        skip("Xvfb did not start")
    return proc, ":" + number


def find_window(env, title):
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
        if m and m.group(2).startswith(title):
            return m.group(1)
    return None


def grab(env, wid):
    return subprocess.run(["xwd", "-id", wid, "-silent"], env=env,
                          capture_output=True).stdout


def screenshot(pd, libdir, name, outdir, env, tmp, timeout):
    """Returns a list of problems (empty when the PNG was written)."""
    done = os.path.join(tmp, name + ".done")
    companion = os.path.join(tmp, name + "-quit.pd")
    with open(companion, "w") as f:
        f.write(COMPANION.format(done=done))
    log = open(os.path.join(tmp, name + ".log"), "w+")
    cmd = [pd, "-noaudio", "-nomidi", "-stderr", "-noprefs", "-path", libdir,
           "-open", os.path.join(libdir, f"{name}-help.pd"),
           "-open", companion]
    proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT)
    problems = []
    try:
        deadline = time.monotonic() + timeout
        wid = None
        while wid is None and time.monotonic() < deadline:
            time.sleep(0.2)
            wid = find_window(env, f"{name}-help.pd")
        if wid is None:
            problems.append("the patch window did not appear")
        else:
            # Tk draws a big patch in several passes: wait until two grabs
            # a little apart are the same.
            last, image = None, grab(env, wid)
            while image != last and time.monotonic() < deadline:
                time.sleep(0.5)
                last, image = image, grab(env, wid)
            png = os.path.join(outdir, f"{name}-help.png")
            pnm = subprocess.run(["xwdtopnm"], input=image,
                                 capture_output=True).stdout
            with open(png, "wb") as f:
                f.write(subprocess.run(["pnmtopng"], input=pnm,
                                       capture_output=True).stdout)
            if os.path.getsize(png) == 0:
                problems.append("no picture: xwd or netpbm failed")
            else:
                print(f"     wrote {png}")
        open(done, "w").close()
        proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        problems.append("timed out (did Pd reach pd quit?)")
    log.seek(0)
    problems += console_problems(log.read().splitlines())
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--out", default="build/screenshots")
    ap.add_argument("--timeout", type=float, default=40)
    args = ap.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        skip("missing " + " ".join(missing) + " (scripts/install-deps.sh)")
    if not os.path.isfile(PD_GUI):
        skip("Pd's GUI is not installed (puredata-gui)")
    libdir = os.path.abspath(args.lib)
    outdir = os.path.abspath(args.out)
    os.makedirs(outdir, exist_ok=True)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        xvfb, display = start_xvfb(tmp)
        env = dict(os.environ, DISPLAY=display,
                   XAUTHORITY=os.path.join(tmp, "xauth"))
        try:
            for name in OBJECTS:
                if not os.path.isfile(os.path.join(libdir, f"{name}-help.pd")):
                    print(f"FAIL {name}-help.pd\n     missing from the library folder")
                    failed += 1
                    continue
                problems = screenshot(args.pd, libdir, name, outdir, env, tmp,
                                      args.timeout)
                print(("FAIL " if problems else "ok   ") + f"{name}-help.pd")
                for l in problems:
                    print("     " + l)
                failed += bool(problems)
        finally:
            xvfb.terminate()
            xvfb.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
