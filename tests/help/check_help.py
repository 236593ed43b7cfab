#!/usr/bin/env python3
"""Checks each help patch against the facts of its object.

For every object NAME, NAME-help.pd in the library folder must:
- document, in its [pd reference] subpatch, each message each inlet takes
  ("1st: list", "2nd: float", ... under INLETS), each outlet ("1st:" ...
  under OUTLETS, no more and no fewer), each creation argument that changes
  what the object does (under ARGUMENTS), as the object registered them
  (help_facts prints them from the test host);
- show every console line the external can post (the format strings in the
  built file, the first "%s" being the class name, any other one a word) as
  a comment;
- have a [pd META] with LICENSE, DESCRIPTION, one INLET_k and OUTLET_k per
  inlet and outlet, and VERSION; every "streamfit VERSION" it shows must be
  the build's version;
- open in the real Pd with every object created, and each example message
  (a message box nothing is connected to) clicked in turn must post no
  console line but the object's lines the patch shows beside that message
  (a comment at its right or just under it) - and must post those - and
  the lines of the patch's own [print]s; a line posted more than once is
  shown as many times.
With --resave the help patches are first opened in Pd, left to run and
saved by it ("menusave") in a folder of their own: each saved copy must be
byte for byte the patch as it was (nothing a run draws is saved, Pd
writes nothing anew), and those copies are checked.

    check_help.py --facts build/tests/help_facts --lib build/streamfit \\
        --extension .pd_linux --version 0.1.0 [--resave]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdtools  # noqa: E402
from pdtools import OBJECTS, pd_command, report, run  # noqa: E402

ORDINALS = ["1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th"]
SEP = object()  # an unescaped comma: in a box, what follows is its width


# ---- reading a patch ------------------------------------------------------

def records(text):
    """The records of a Pd file as lists of atoms; an escaped character
    stays in its atom, an unescaped comma is SEP."""
    out, rec, atom, i = [], [], None, 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            atom = (atom or "") + text[i + 1]
            i += 2
            continue
        if ch in " \t\r\n;,":
            if atom is not None:
                rec.append(atom)
                atom = None
            if ch == ",":
                rec.append(SEP)
            elif ch == ";":
                out.append(rec)
                rec = []
        else:
            atom = (atom or "") + ch
        i += 1
    return out


class Box:
    def __init__(self, kind, x, y, atoms, canvas, index):
        self.kind, self.x, self.y = kind, int(float(x)), int(float(y))
        content = []
        for a in atoms:
            if a is SEP:
                break
            content.append(a)
        self.atoms = content
        self.canvas, self.index = canvas, index

    @property
    def text(self):
        return " ".join(self.atoms)


class Canvas:
    def __init__(self, name, parent):
        self.name, self.parent = name, parent
        self.boxes, self.connections = [], []
        self.children = []


def parse(path):
    """The canvases of a patch (the top one first), each with its boxes in
    object order and its connections."""
    with open(path) as f:
        recs = records(f.read())
    top = None
    stack = []
    canvases = []
    for r in recs:
        if not r:
            continue
        head = r[:2]
        if head == ["#N", "canvas"]:
            c = Canvas(r[6] if len(r) > 6 and stack else "", stack[-1] if stack else None)
            stack.append(c)
            canvases.append(c)
            top = top or c
        elif head == ["#X", "restore"]:
            child = stack.pop()
            parent = stack[-1]
            kind = "graph" if len(r) > 4 and r[4] == "graph" else "obj"
            b = Box(kind, r[2], r[3], r[4:], parent, len(parent.boxes))
            b.child = child
            child.name = r[5] if len(r) > 5 and r[4] == "pd" else child.name
            parent.boxes.append(b)
            parent.children.append(child)
        elif head[0] == "#X" and head[1] in ("obj", "msg", "text", "floatatom",
                                             "symbolatom", "listbox"):
            c = stack[-1]
            b = Box(head[1], r[2], r[3], r[4:], c, len(c.boxes))
            c.boxes.append(b)
        elif head == ["#X", "connect"]:
            stack[-1].connections.append(tuple(int(v) for v in r[2:6]))
    return top, canvases


# ---- what the help says ---------------------------------------------------

def normalize(line):
    """A console line as a help comment can show it: Pd writes a number
    with more than six digits in exponent form, so a help writes it in
    groups of three digits ("16 777 216"); a comma in a comment is an atom
    of its own, which the patch file writes after a space ("number \\, or")."""
    line = re.sub(r"(?<![\d.])(\d{1,3})((?: \d{3})+)(?![\d.])",
                  lambda m: m.group(1) + m.group(2).replace(" ", ""), line)
    return " ".join(line.split()).replace(" ,", ",")


def sections(canvas):
    """{title: [comment, ...]} of a reference canvas: the comments under
    each heading (a [cnv] labelled INLETS:, ...) down to the next heading of
    the same column."""
    heads = [b for b in canvas.boxes if b.kind == "obj" and b.atoms[:1] == ["cnv"]
             and len(b.atoms) > 6 and b.atoms[6].endswith(":")]
    out = {}
    for h in heads:
        width = int(float(h.atoms[2]))
        below = [o.y for o in heads if abs(o.x - h.x) < 20 and o.y > h.y]
        end = min(below) if below else 10 ** 9
        title = h.atoms[6].rstrip(":").rstrip("S")  # INLET(S), ARGUMENT(S)
        out.setdefault(title, []).extend(
            b for b in canvas.boxes if b.kind == "text"
            and h.x <= b.x < h.x + width and h.y < b.y < end)
    return out


def ordinal_entries(comments):
    """[(ordinal index, second word)] of the comments reading "1st: ..."."""
    out = []
    for b in comments:
        if b.atoms and b.atoms[0].endswith(":") and b.atoms[0][:-1] in ORDINALS:
            out.append((ORDINALS.index(b.atoms[0][:-1]),
                        b.atoms[1] if len(b.atoms) > 1 else ""))
    return out


def find_canvas(canvases, name):
    for c in canvases:
        if c.name == name:
            return c
    return None


def console_lines(external, name):
    """The console lines the built external can post: its strings that
    start with its class name or "%s", followed by a colon."""
    with open(external, "rb") as f:
        data = f.read()
    lines = set()
    for m in re.finditer(rb"[\x20-\x7e]{6,}", data):
        s = m.group().decode()
        if s.startswith(name + ": ") or s.startswith("%s: "):
            lines.add(s.replace("%s", name, 1))
    return sorted(lines)


def check_document(name, path, facts, external, version):
    problems = []
    top, canvases = parse(path)
    comments = [b for c in canvases for b in c.boxes if b.kind == "text"]
    texts = {normalize(b.text) for b in comments}
    ref = find_canvas(canvases, "reference")
    if ref is None:
        return ["no [pd reference] subpatch"]
    sec = sections(ref)
    # inlets: every message documented, and nothing documented that is not
    inlets = facts["inlets"]
    documented = set(ordinal_entries(sec.get("INLET", [])))
    for k, sels in enumerate(inlets):
        for sel in sels:
            if (k, sel) not in documented:
                problems.append(f"reference: inlet {ORDINALS[k]}: '{sel}' "
                                "is not documented")
    for k, sel in sorted(documented):
        if k >= len(inlets) or sel not in inlets[k]:
            problems.append(f"reference documents '{ORDINALS[k]}: {sel}', "
                            "which the object does not take")
    # outlets and arguments: one entry each
    for title, count in (("OUTLET", facts["outlets"]),
                         ("ARGUMENT", facts["arguments"])):
        got = sorted({k for k, _ in ordinal_entries(sec.get(title, []))})
        if got != list(range(count)):
            problems.append(f"reference: {title.lower()}s documented "
                            f"{[ORDINALS[k] for k in got]}, the object has "
                            f"{count}")
    # console lines; a "%s" after the class name stands for a word (the
    # name of a setting), which the comment shows as it is posted
    for line in console_lines(external, name):
        pattern = re.escape(normalize(line)).replace("%s", r"\S+")
        if not any(re.fullmatch(pattern, t) for t in texts):
            problems.append(f"console line not shown: {line}")
    # META
    meta = find_canvas(canvases, "META")
    if meta is None:
        problems.append("no [pd META] subpatch")
    else:
        keys = {}
        for b in meta.boxes:
            if b.kind == "text" and b.atoms:
                keys[b.atoms[0]] = b.atoms[1:]
        for key in ("LICENSE", "DESCRIPTION", "VERSION"):
            if not keys.get(key):
                problems.append(f"META: no {key}")
        for kind, count in (("INLET", len(inlets)), ("OUTLET", facts["outlets"])):
            got = sorted(int(k.split("_")[1]) for k in keys
                         if re.fullmatch(kind + r"_\d+", k))
            if got != list(range(count)):
                problems.append(f"META: {kind}_k for {got}, the object has "
                                f"{count}")
            for k in got:
                if len(keys[f"{kind}_{k}"]) < 2:
                    problems.append(f"META: {kind}_{k} says too little")
        if keys.get("VERSION") != [version]:
            problems.append(f"META: VERSION {' '.join(keys.get('VERSION', []))}, "
                            f"the build is {version}")
    shown = [w[i + 1] for b in comments for w in [b.atoms]
             for i in range(len(w) - 1) if w[i] == "streamfit"
             and re.fullmatch(r"\d[\w.]*|@\w+@", w[i + 1])]
    if not shown:
        problems.append("no version shown (streamfit VERSION)")
    for v in shown:
        if v != version:
            problems.append(f"shows version {v}, the build is {version}")
    return problems


# ---- clicking the examples in the real Pd ---------------------------------

def examples(canvases, name):
    """The message boxes nothing is connected to, with the comments showing
    a console line of the object that each has beside it."""
    out = []
    for c in canvases:
        fed = {b for (_, _, b, _) in c.connections}
        msgs = [b for b in c.boxes if b.kind == "msg" and b.index not in fed]
        shown = {m.index: [] for m in msgs}
        for t in c.boxes:
            if t.kind != "text" or not t.text.startswith(name + ": "):
                continue
            near = [m for m in msgs if m.x <= t.x <= m.x + 500
                    and m.y - 4 <= t.y <= m.y + 30]
            if near:
                m = min(near, key=lambda m: (t.y - m.y) ** 2 + (t.x - m.x) ** 2)
                shown[m.index].append(normalize(t.text))
        out += [(c, m, shown[m.index]) for m in msgs]
    return out


def click_patch(path):
    """The records of a patch, and for each canvas (numbered in file order)
    the record after which a box added to it goes."""
    with open(path) as f:
        lines = re.split(r"(?<!\\);\n", f.read())
    # the position of each canvas's last box record, to add boxes after it
    depth_stack, last_box, order = [], {}, []
    canvas_no = -1
    for i, l in enumerate(lines):
        w = l.split()
        if w[:2] == ["#N", "canvas"]:
            canvas_no += 1
            depth_stack.append(canvas_no)
            order.append(canvas_no)
            last_box.setdefault(canvas_no, i)
        elif w[:2] == ["#X", "restore"]:
            depth_stack.pop()
            if depth_stack:
                last_box[depth_stack[-1]] = i
        elif w[:1] == ["#X"] and w[1] in ("obj", "msg", "text", "floatatom",
                                           "symbolatom", "listbox"):
            last_box[depth_stack[-1]] = i
    return lines, last_box


def run_clicks(pd, libdir, name, path, canvases, timeout):
    """Clicks each example of the patch in the real Pd: a copy gets a [r]
    wired to each example message and a driver that, once the patch has
    run for a while, bangs them one by one between marks, then quits Pd.
    Returns (problems, the console lines of each click)."""
    clicks = examples(canvases, name)
    index = {id(c): i for i, c in enumerate(canvases)}
    lines, last_box = click_patch(path)
    added = {}  # canvas number -> [(record, connect)]
    for k, (c, m, _) in enumerate(clicks):
        n = index[id(c)]
        count = len(c.boxes) + len(added.get(n, []))
        added.setdefault(n, []).append(
            (f"#X obj 0 0 r __sfclick{k}", f"#X connect {count} 0 {m.index} 0"))
    # the driver, in the top canvas
    steps = []
    for k in range(len(clicks)):
        steps += [f"__sfmark {k}", f"__sfclick{k} bang"]
    steps += [f"__sfmark {len(clicks)}", "pd quit"]
    top_n = 0
    base = len(canvases[0].boxes) + len(added.get(top_n, []))
    driver = [("#X obj 0 0 loadbang", None), ("#X obj 0 0 del 2000", None),
              ("#X msg 0 0 \\; " + " \\; ".join(steps), None),
              ("#X obj 0 0 r __sfmark", None), ("#X obj 0 0 print __sfmark", None)]
    conns = [f"#X connect {base} 0 {base + 1} 0",
             f"#X connect {base + 1} 0 {base + 2} 0",
             f"#X connect {base + 3} 0 {base + 4} 0"]
    inserts = {}
    for n, items in added.items():
        inserts.setdefault(last_box[n], []).extend(r for r, _ in items)
    top_last = last_box[top_n]
    inserts.setdefault(top_last, []).extend(r for r, _ in driver)
    # connections go at the end of each canvas: before its restore, or at
    # the end of the file for the top canvas
    out = []
    depth_stack, canvas_no = [], -1
    conn_for = {n: [c for _, c in items] for n, items in added.items()}
    conn_for.setdefault(top_n, []).extend(conns)
    for i, l in enumerate(lines):
        w = l.split()
        if w[:2] == ["#N", "canvas"]:
            canvas_no += 1
            depth_stack.append(canvas_no)
        if w[:2] == ["#X", "restore"]:
            out.extend(conn_for.get(depth_stack.pop(), []))
        out.append(l)
        out.extend(inserts.get(i, []))
    if out and not out[-1].strip():
        out.pop()
    out.extend(conn_for.get(top_n, []))
    with tempfile.TemporaryDirectory() as tmp:
        clicked = os.path.join(tmp, f"{name}-help.pd")
        with open(clicked, "w") as f:
            f.write(";\n".join(out) + ";\n")
        r = run(pd_command(pd, clicked, lib=libdir), timeout)
        if r.timed_out:
            return ["real Pd: timed out (did the clicks reach pd quit?)"], []
    console = r.lines
    problems = []
    for i, l in enumerate(console):
        if "couldn't create" in l:
            problems.append("real Pd: " + (console[i - 1] + " " if i else "") + l)
    prints = {b.atoms[1] if len(b.atoms) > 1 else "print"
              for c in canvases for b in c.boxes
              if b.kind == "obj" and b.atoms[:1] == ["print"]}
    per_click, current = {}, None
    for l in console:
        m = re.fullmatch(r"__sfmark: (\d+)", l.strip())
        if m:
            current = int(m.group(1))
            per_click[current] = []
        elif current is not None:
            per_click[current].append(l)
    if len(clicks) not in per_click:
        problems.append("real Pd: the clicks did not all run")
        return problems, per_click
    for k, (c, m, shown) in enumerate(clicks):
        where = f"[{m.text}(" + (f" in [pd {c.name}]" if c.name else "")
        posted = []
        for l in per_click.get(k, []):
            l = re.sub(r"^error: ", "", l.strip())
            if l.split(":")[0] in prints:
                continue
            posted.append(normalize(l))
        for l in dict.fromkeys(posted):
            if l not in shown:
                problems.append(f"clicking {where} posts: {l}")
            elif posted.count(l) > shown.count(l):
                problems.append(f"clicking {where} posts {posted.count(l)} "
                                f"times what the patch shows beside it "
                                f"{shown.count(l)} times: {l}")
        for l in shown:
            if l not in posted:
                problems.append(f"clicking {where} does not post what the "
                                f"patch shows beside it: {l}")
    return problems, per_click


# ---- the facts ------------------------------------------------------------

def read_facts(exe):
    out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
    facts, cur = {}, None
    for line in out.splitlines():
        w = line.split()
        if w[0] == "class":
            cur = facts[w[1]] = {"inlets": [], "outlets": 0, "arguments": 0}
        elif w[0] == "inlet":
            k = int(w[1])
            while len(cur["inlets"]) <= k:
                cur["inlets"].append([])
            cur["inlets"][k].append(w[2])
        elif w[0] in ("outlets", "arguments"):
            cur[w[0]] = int(w[1])
        elif w[0] == "error":
            cur["error"] = line
    return facts


# Saves the patch named on its first line once it has run for a while (the
# plots have drawn), then quits.
SAVER = """#N canvas 0 0 100 60 10;
#X obj 10 10 loadbang;
#X obj 10 30 del 3000;
#X msg 10 50 \\; pd-{patch} menusave \\; pd quit;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
"""


def resave(pd, libdir, names, dest, timeout):
    """Copies of the help patches, each opened, left to run and saved by Pd,
    as a user who opens one and saves it would."""
    for name in names:
        dst = os.path.join(dest, f"{name}-help.pd")
        shutil.copy(os.path.join(libdir, f"{name}-help.pd"), dst)
        saver = os.path.join(dest, "saver.pd")
        with open(saver, "w") as f:
            f.write(SAVER.format(patch=f"{name}-help.pd"))
        r = run(pd_command(pd, dst, saver, lib=libdir), timeout)
        if r.timed_out or not any("saved to" in l for l in r.lines):
            raise SystemExit(f"Pd did not save {dst}")
        os.remove(saver)


def unchanged(original, saved):
    """Problems if Pd's save of a help patch differs from the patch: its
    sizes and the first line that differs."""
    with open(original, "rb") as f:
        a = f.read()
    with open(saved, "rb") as f:
        b = f.read()
    if a == b:
        return []
    la, lb = a.decode().splitlines(), b.decode().splitlines()
    first = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y),
                 min(len(la), len(lb)))
    return [f"saved unedited, it changes from {len(a)} to {len(b)} bytes; "
            f"line {first + 1} was {la[first] if first < len(la) else '(none)'!r}, "
            f"is {lb[first] if first < len(lb) else '(none)'!r}"]


def check_patch(pd, libdir, name, path, facts, extension, version, timeout):
    """Everything above for one help patch: its problems, none if right."""
    problems = check_document(name, path, facts,
                              os.path.join(libdir, name + extension), version)
    _, canvases = parse(path)
    return problems + run_clicks(pd, libdir, name, path, canvases, timeout)[0]


def arguments(description):
    """The command line this check and its own test share."""
    ap = pdtools.arguments(30, description)
    ap.add_argument("--facts", required=True)
    ap.add_argument("--extension", default=".pd_linux")
    ap.add_argument("--version", required=True)
    return ap


def main():
    ap = arguments(__doc__.splitlines()[0])
    ap.add_argument("--resave", action="store_true")
    args = ap.parse_args()
    libdir = os.path.abspath(args.lib)
    facts = read_facts(args.facts)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        helpdir = libdir
        if args.resave:
            resave(args.pd, libdir, OBJECTS, tmp, args.timeout)
            helpdir = tmp
        for name in OBJECTS:
            path = os.path.join(helpdir, f"{name}-help.pd")
            changed = []
            if args.resave:
                changed = unchanged(os.path.join(libdir, f"{name}-help.pd"), path)
            if name not in facts:
                problems = ["the object is not in the test host"]
            elif "error" in facts[name]:
                problems = [facts[name]["error"]]
            elif not os.path.isfile(path):
                problems = ["missing from the library folder"]
            else:
                problems = check_patch(args.pd, libdir, name, path,
                                       facts[name], args.extension,
                                       args.version, args.timeout)
            failed += report(f"{name}-help.pd", changed + problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
