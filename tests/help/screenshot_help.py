#!/usr/bin/env python3
"""Screenshots of every help patch, opened in the real Pd GUI under Xvfb.

For each NAME-help.pd in the library folder it starts Pd with its GUI on a
virtual X display of its own, waits for the patch window, grabs it once it
has stopped changing (xwd) and writes OUTDIR/NAME-help.png (netpbm). A
small companion patch, polling for files that this script creates, then
clicks the message that empties the object (a fit object's "bang" or
"clear" message box) for OUTDIR/NAME-help-cleared.png, opens the [pd
reference] subpatch for OUTDIR/NAME-reference.png and quits Pd. The console
must stay free of errors, as in the headless test (open_help.py), and every
window the patch opens, the main one and each subpatch's, must fit a
1280x720 screen as it opens, title bar included.

Without Xvfb, Pd's GUI, xwd or netpbm the test is skipped (exit code 77),
since there is nothing to look at then.

    screenshot_help.py --lib build/streamfit --out build/screenshots
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pdtools import (OBJECTS, arguments, console_problems,  # noqa: E402
                     pd_command, report)

SKIP = 77
TOOLS = ["Xvfb", "xwininfo", "xwd", "xwdtopnm", "pnmtopng"]
PD_GUI = "/usr/lib/puredata/tcl/pd-gui.tcl"

# Once the file `click` exists it clicks the canvas at (X, Y); once `ref`
# exists it opens [pd reference]; once `done` exists, or after 60 s
# whatever happens, it quits Pd. It sits in a corner the help patches do
# not reach.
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
#X msg 200 50 symbol {click};
#X obj 200 70 file isfile;
#X obj 200 90 change;
#X obj 200 110 sel 1;
#X msg 200 130 \\; pd-{patch} mouse {x} {y} 1 0 \\; pd-{patch} mouseup {x} {y} 0;
#X msg 300 50 symbol {ref};
#X obj 300 70 file isfile;
#X obj 300 90 change;
#X obj 300 110 sel 1;
#X msg 300 130 \\; pd-reference vis 1;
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
#X connect 1 0 9 0;
#X connect 9 0 10 0;
#X connect 10 0 11 0;
#X connect 11 0 12 0;
#X connect 12 0 13 0;
#X connect 1 0 14 0;
#X connect 14 0 15 0;
#X connect 15 0 16 0;
#X connect 16 0 17 0;
#X connect 17 0 18 0;
"""
# The screen the windows must fit as they open, and the room Pd's menu bar
# and a window manager's title bar take.
SCREEN_W, SCREEN_H = 1280, 720
FRAME_H = 60


def canvas_geometries(path):
    """[(name, x, y, width, height)] of every window of the patch: the main
    one (its first line) and each subpatch's ("#N canvas" lines)."""
    out = []
    with open(path) as f:
        for line in f.read().split(";\n"):
            words = line.split()
            if words[:2] == ["#N", "canvas"]:
                name = words[6] if out and len(words) > 6 else "main"
                out.append((name, *[int(w) for w in words[2:6]]))
    return out


def clear_message(path):
    """Where to click the message box that empties a fit object: the first
    top-level message box reading just "bang" or "clear" (None if none)."""
    depth = 0
    with open(path) as f:
        for line in f.read().split(";\n"):
            words = line.split()
            if words[:2] == ["#N", "canvas"]:
                depth += 1
            elif words[:2] == ["#X", "restore"]:
                depth -= 1
            elif depth == 1 and words[:2] == ["#X", "msg"] and \
                    words[4:] in (["bang"], ["clear"]):
                return int(words[2]) + 6, int(words[3]) + 6
    return None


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


def wait_for_window(env, title, deadline):
    wid = None
    while wid is None and time.monotonic() < deadline:
        time.sleep(0.2)
        wid = find_window(env, title)
    return wid


def save_png(env, wid, png, deadline):
    """Grabs the window once two grabs a little apart are the same (Tk
    draws a big patch in several passes); returns a problem or None."""
    last, image = None, grab(env, wid)
    while image != last and time.monotonic() < deadline:
        time.sleep(0.5)
        last, image = image, grab(env, wid)
    pnm = subprocess.run(["xwdtopnm"], input=image, capture_output=True).stdout
    with open(png, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=pnm,
                               capture_output=True).stdout)
    if os.path.getsize(png) == 0:
        return "no picture: xwd or netpbm failed"
    print(f"     wrote {png}")
    return None


def screenshot(pd, libdir, name, outdir, env, tmp, timeout):
    """Returns a list of problems (empty when the PNGs were written)."""
    patch = os.path.join(libdir, f"{name}-help.pd")
    problems = []
    for window, x, y, w, h in canvas_geometries(patch):
        if x + w > SCREEN_W or y + h + FRAME_H > SCREEN_H:
            problems.append(f"the {window} window ({w}x{h} at {x},{y}, "
                            f"{FRAME_H} more for the bars) does not fit "
                            f"{SCREEN_W}x{SCREEN_H}")
    files = {k: os.path.join(tmp, f"{name}.{k}") for k in ("done", "click", "ref")}
    click = clear_message(patch) or (-100, -100)
    companion = os.path.join(tmp, name + "-quit.pd")
    with open(companion, "w") as f:
        f.write(COMPANION.format(patch=f"{name}-help.pd", x=click[0],
                                 y=click[1], **files))
    log = open(os.path.join(tmp, name + ".log"), "w+")
    cmd = pd_command(pd, patch, companion, lib=libdir, gui=True, batch=False)
    proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + timeout
        wid = wait_for_window(env, f"{name}-help.pd", deadline)
        if wid is None:
            problems.append("the patch window did not appear")
        else:
            shots = [(None, wid, f"{name}-help.png")]
            if clear_message(patch):
                shots.append(("click", wid, f"{name}-help-cleared.png"))
            shots.append(("ref", "reference", f"{name}-reference.png"))
            for trigger, window, png in shots:
                if trigger:
                    open(files[trigger], "w").close()
                    time.sleep(0.5)
                if not window.startswith("0x"):
                    window = wait_for_window(env, window, deadline)
                if window is None:
                    problems.append(f"no window for {png}")
                    continue
                p = save_png(env, window, os.path.join(outdir, png), deadline)
                if p:
                    problems.append(p)
        open(files["done"], "w").close()
        proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        problems.append("timed out (did Pd reach pd quit?)")
    log.seek(0)
    problems += console_problems(log.read().splitlines())
    return problems


def main():
    ap = arguments(40)
    ap.add_argument("--out", default="build/screenshots")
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
                failed += report(f"{name}-help.pd", problems)
        finally:
            xvfb.terminate()
            xvfb.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
