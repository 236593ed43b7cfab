"""What the test and benchmark scripts share about the real Pd:

- the library's objects, each with its number of inlets and what each
  outlet carries (OBJECTS, INLETS, OUTLETS; read from objects.txt);
- the headless Pd command line (pd_command) and running it under a
  timeout (run);
- the console lines that report a problem (console_problems);
- a patch written box by box (Patch), and a patch that wires an object
  to a [r] per inlet and a [print] per outlet (Patch.wire).

A script elsewhere in the tree imports it with
    sys.path.insert(0, os.path.join(ROOT, "tests")); import pdtools
"""
import argparse
import os
import re
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read_objects(path=os.path.join(ROOT, "objects.txt")):
    """[(name, inlets, [what each outlet carries])] in the file's order."""
    table = []
    for line in open(path, encoding="utf-8"):
        words = line.split("#", 1)[0].split()
        if words:
            table.append((words[0], int(words[1]), words[2:]))
    return table


OBJECTS = [name for name, _, _ in read_objects()]
INLETS = {name: n for name, n, _ in read_objects()}
OUTLETS = {name: outlets for name, _, outlets in read_objects()}
FITS = [name for name in OBJECTS if OUTLETS[name][0] == "a"]

# Pd without audio, MIDI, preferences or (unless asked) its GUI, its
# console on standard error; and without real-time priority, which a user
# who may not raise it would see Pd (and its watchdog, writing into the
# same output) complain about.
HEADLESS = ["-nrt", "-noaudio", "-nomidi", "-stderr", "-noprefs"]


def pd_command(pd, *patches, lib=None, send=None, gui=False, batch=True,
               flags=(), wrapper=()):
    """The command line that runs Pd on the patches: headless and, with
    batch, as fast as it can (no real-time scheduler, no GUI); lib on the
    search path; send a message once they are open ("pd quit")."""
    cmd = list(wrapper) + [pd]
    if not gui:
        cmd.append("-nogui")
    if batch:
        cmd.append("-batch")
    cmd += HEADLESS + list(flags)
    if lib:
        cmd += ["-path", os.path.abspath(lib)]
    for p in patches:
        cmd += ["-open", os.path.abspath(p)]
    if send:
        cmd += ["-send", send]
    return cmd


def arguments(timeout, description=None):
    """The options every script that runs Pd takes: which Pd (--pd: a
    command, such as a test host's launcher), the library folder (--lib)
    and how long one run of Pd may take (--timeout, seconds)."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--timeout", type=float, default=timeout)
    return ap


def report(label, problems):
    """Prints "ok   LABEL", or "FAIL LABEL" with each problem under it;
    returns whether it failed."""
    print(("FAIL " if problems else "ok   ") + label, flush=True)
    for p in problems:
        print("     " + p)
    return bool(problems)


class Result:
    """A finished run: its console lines, all of them (stdout, then
    stderr), and its exit status; lines is None when it timed out."""

    def __init__(self, lines, returncode):
        self.lines, self.returncode = lines, returncode

    @property
    def timed_out(self):
        return self.lines is None


def run(cmd, timeout, env=None):
    """Runs a Pd command line; Pd is ended if it is still running after
    `timeout` seconds (every patch of ours ends with "pd quit")."""
    try:
        p = subprocess.run(cmd, capture_output=True, text=True,
                           timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return Result(None, None)
    return Result((p.stdout + p.stderr).splitlines(), p.returncode)


def run_patch(pd, text, timeout, lib=None, name="patch.pd", **options):
    """Writes the patch text to a file of its own and runs it."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return run(pd_command(pd, path, lib=lib, **options), timeout)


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


def escape(text):
    """A message's text as a patch file writes it inside a box."""
    return (text.replace("$", "\\$").replace(",", " \\,")
            .replace(";", " \\;"))


class Patch:
    """A patch written box by box; boxes are referred to by their index,
    as Pd numbers them. A box goes in column `col`, below the last one."""

    def __init__(self, width=900, height=600):
        self.lines = [f"#N canvas 0 0 {width} {height} 10;"]
        self.count = 0

    def _box(self, kind, text, col):
        self.lines.append(f"#X {kind} {10 + 180 * col} "
                          f"{10 + 22 * (self.count % 40)} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text, col=0):
        return self._box("obj", text.replace("$", "\\$"), col)

    def msg(self, text, col=0):
        """A message box; a "\\;" in the text is already a patch-file
        semicolon (a message to a receiver)."""
        return self._box("msg", text.replace("$", "\\$").replace(",", " \\,"),
                         col)

    def subpatch(self, name):
        """An empty [pd NAME], for dynamic patching ("pd-NAME")."""
        self.lines.append(f"#N canvas 0 0 450 300 {name} 0;")
        self.lines.append(f"#X restore 10 {10 + 22 * (self.count % 40)} pd {name};")
        self.count += 1
        return self.count - 1

    def connect(self, a, outlet, b, inlet):
        self.lines.append(f"#X connect {a} {outlet} {b} {inlet};")

    def chain(self, *boxes):
        for a, b in zip(boxes, boxes[1:]):
            self.connect(a, 0, b, 0)

    def wire(self, create, tag, prints=None):
        """The object `create` ("quadwin 3 1") with a [r TAGinK] into each
        inlet K and a [print NAME] on each outlet, named after what it
        carries (or after `prints`, a list of outlet names or None for no
        print). Returns the object's index."""
        cls = create.split()[0]
        receivers = [self.obj(f"r {tag}in{i}") for i in range(INLETS[cls])]
        target = self.obj(create, 1)
        for i, r in enumerate(receivers):
            self.connect(r, 0, target, i)
        for i, name in enumerate(prints or OUTLETS[cls]):
            if name is not None:
                self.connect(target, i, self.obj(f"print {name}", 2), 0)
        return target

    def on_load(self, *messages):
        """A [loadbang] sending each (receiver, message) in order."""
        body = "".join(f" \\; {r} {escape(m)}" for r, m in messages)
        lb = self.obj("loadbang", 3)
        self.connect(lb, 0, self._box("msg", body, 3), 0)

    def text(self):
        return "\n".join(self.lines) + "\n"
