#!/usr/bin/env python3
"""Patches that stress the externals in the real Pd, meant to run under a
memory checker (--wrapper, as in run_pd_tests.py):

- feedback: every outlet of an object wired back into its inlets through a
  gate that lets a few dozen values through, while points stream in, so
  that clear, resize, dump and new points arrive in the middle of a report;
- bad input: NaN and infinities made by [expr] as points, values, sizes and
  indices;
- lifecycle: thousands of instances created by dynamic patching, filled
  with points (windows full), then deleted with the canvas' "clear", and one
  window deleted on its own while it holds a full window.

Each patch ends with a [print done] line and "pd quit"; a patch passes when
that line appears, the lines it must print appear, and the wrapped run
exits with status 0.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdtools  # noqa: E402
import run_pd_tests  # noqa: E402


class Patch(pdtools.Patch):
    """A patch built box by box, with gates for feedback loops."""

    def gate(self, n):
        """Passes the first n messages, then nothing: a feedback loop through
        it ends. Returns (inlet object, outlet object)."""
        t = self.obj("t a b")
        f = self.obj("f")
        inc = self.obj("+ 1")
        less = self.obj(f"< {n}")
        spigot = self.obj("spigot")
        self.connect(t, 1, f, 0)
        self.connect(f, 0, inc, 0)
        self.connect(inc, 0, f, 1)
        self.connect(f, 0, less, 0)
        self.connect(less, 0, spigot, 1)
        self.connect(t, 0, spigot, 0)
        return t, spigot


def loop(p, count, body):
    """[until] run `count` times, sending the step 0, 1, 2, ... to object
    `body`. Returns the object to bang to run it, and the counter's reset."""
    n = p.msg(str(count))
    until = p.obj("until")
    cnt = p.obj("f")
    inc = p.obj("+ 1")
    zero = p.msg("0")
    start = p.obj("t b b")
    p.connect(start, 1, zero, 0)
    p.connect(zero, 0, cnt, 1)
    p.connect(start, 0, n, 0)
    p.connect(n, 0, until, 0)
    p.connect(until, 0, cnt, 0)
    p.connect(cnt, 0, inc, 0)
    p.connect(inc, 0, cnt, 1)
    p.connect(cnt, 0, body, 0)
    return start


def feed_loop(p, count, target, form):
    """Sends `count` messages `form` ($1 the step, $2 a value from -8 to 8)
    to object `target`'s left inlet, from a loadbang. Returns an object
    whose outlet 0 fires once the loop is done."""
    lb = p.obj("loadbang")
    seq = p.obj("t b b")
    order = p.obj("t f f")
    val = p.obj("expr $f1 % 17 - 8")
    pk = p.obj("pack f f")
    m = p.msg(form)
    p.connect(order, 1, val, 0)
    p.connect(val, 0, pk, 1)
    p.connect(order, 0, pk, 0)
    p.connect(pk, 0, m, 0)
    p.connect(m, 0, target, 0)
    run = loop(p, count, order)
    p.connect(lb, 0, seq, 0)
    p.connect(seq, 1, run, 0)
    return seq  # outlet 0: after the loop


def finish(p, after):
    done = p.msg("ran to the end")
    pr = p.obj("print done")
    quit_ = p.msg("\\; pd quit")
    trig = p.obj("t b b")
    p.connect(after, 0, trig, 0)
    p.connect(trig, 1, done, 0)
    p.connect(done, 0, pr, 0)
    p.connect(trig, 0, quit_, 0)


# The feedback wiring of each class: (outlet, message made of the value,
# inlet). A message of "" passes the value itself.
FEEDBACK = {
    "quadwin 4 1": [(6, "$1 3", 0), (5, "bang", 0), (0, "", 1), (3, "$1 $1", 0),
                    (7, "follow 1", 0), (7, "eval $1", 0), (7, "vertex", 0),
                    (7, "$2 $1", 0)],
    "quadacc": [(6, "$1 2", 0), (3, "bang", 0), (4, "clear", 0),
                (7, "follow 1", 0), (7, "stats", 0), (7, "eval $2", 0)],
    "slopewin 3": [(5, "$1 1", 0), (3, "bang", 0), (1, "", 1), (2, "$1 0", 0),
                   (6, "follow $2", 0), (6, "stats", 0), (6, "eval", 0),
                   (6, "bang", 0)],
    "slopeacc 1": [(5, "$1 5", 0), (4, "clear", 0), (0, "$1 $1", 0),
                   (6, "follow 1", 0), (6, "eval $1", 0), (6, "clear", 0)],
    "ringkeep 3": [(1, "", 0), (2, "bang", 0), (0, "", 2), (0, "bang", 3),
                   (2, "get $1", 0), (1, "size $1", 0)],
}


def feedback_patch(create, wiring):
    p = Patch()
    target = p.obj(create)
    for outlet, form, inlet in wiring:
        gin, gout = p.gate(40)
        p.connect(target, outlet, gin, 0)
        if form:
            m = p.msg(form)
            p.connect(gout, 0, m, 0)
            p.connect(m, 0, target, inlet)
        else:
            p.connect(gout, 0, target, inlet)
    form = "$1" if create.startswith("ringkeep") else "$1 $2"
    finish(p, feed_loop(p, 60, target, form))
    return p.text()


# Bad input: [expr] makes NaN, -inf and +inf.
BAD = "expr sqrt(-1)", "expr log(0)", "expr -log(0)"


def bad_input_patch(create):
    p = Patch()
    target = p.obj(create)
    lb = p.obj("loadbang")
    seq = p.obj("t b b b b")
    is_ring = create.startswith("ringkeep")
    forms = (["$1", "size $1", "get $1", "bang"] if is_ring
             else ["$1 1", "1 $1", "$1 $1", "size $1"])
    for src in BAD:
        e = p.obj(src)
        p.connect(seq, 3, e, 0)
        for form in forms:
            m = p.msg(form)
            p.connect(e, 0, m, 0)
            p.connect(m, 0, target, 0)
    # some ordinary input after the bad, then the end
    good = p.msg("1 2, 2 3, 3 5, 4 4" if not is_ring else "1, 2, 3, bang")
    p.connect(seq, 2, good, 0)
    p.connect(good, 0, target, 0)
    p.connect(lb, 0, seq, 0)
    finish(p, seq)
    return p.text()


def lifecycle_patch(rounds, count, points):
    """`rounds` times: in [pd dyn], a [r sf-points] and a [r sf-values], then
    `count` instances of the five classes in turn, each connected to its
    receiver; `points` points (and floats) through all of them, which fills
    every window; then the canvas' "clear" deletes them all."""
    p = Patch()
    p.subpatch("dyn")
    classes = ["quadwin 100", "slopewin 100", "quadacc", "slopeacc", "ringkeep 100"]
    lb = p.obj("loadbang")
    seq = p.obj("t b b")
    rounds_msg = p.msg(str(rounds))
    until = p.obj("until")
    phases = p.obj("t b b b b")
    p.connect(lb, 0, seq, 0)
    p.connect(seq, 1, rounds_msg, 0)
    p.connect(rounds_msg, 0, until, 0)
    p.connect(until, 0, phases, 0)
    # the two receivers: objects 0 and 1 of the canvas
    fresh = p.msg("\\; pd-dyn clear \\; pd-dyn obj 0 0 r sf-points "
                  "\\; pd-dyn obj 0 0 r sf-values")
    p.connect(phases, 3, fresh, 0)
    # instance k is object k + 2, of class k % 5
    order = p.obj("t f f")
    pick = p.obj(f"mod {len(classes)}")
    sel = p.obj("sel " + " ".join(str(i) for i in range(len(classes))))
    p.connect(order, 1, pick, 0)
    p.connect(pick, 0, sel, 0)
    for i, cls in enumerate(classes):
        m = p.msg(f"\\; pd-dyn obj 10 10 {cls}")
        p.connect(sel, i, m, 0)
    wire = p.obj("t f f")
    index = p.obj("+ 2")
    receiver = p.obj(f"expr $f1 % {len(classes)} == {len(classes) - 1}")
    pk = p.obj("pack f f")
    connect = p.msg("\\; pd-dyn connect $1 0 $2 0")
    p.connect(order, 0, wire, 0)
    p.connect(wire, 1, index, 0)
    p.connect(index, 0, pk, 1)
    p.connect(wire, 0, receiver, 0)
    p.connect(receiver, 0, pk, 0)
    p.connect(pk, 0, connect, 0)
    p.connect(phases, 2, loop(p, count, order), 0)
    # the points
    y = p.obj("expr $f1 * $f1 % 13")
    fpk = p.obj("pack f f")
    ford = p.obj("t f f")
    send = p.msg("\\; sf-points $1 $2 \\; sf-values $1")
    p.connect(ford, 1, y, 0)
    p.connect(y, 0, fpk, 1)
    p.connect(ford, 0, fpk, 0)
    p.connect(fpk, 0, send, 0)
    p.connect(phases, 1, loop(p, points, ford), 0)
    # every instance deleted, the windows full
    wipe = p.msg("\\; pd-dyn clear")
    p.connect(phases, 0, wipe, 0)
    finish(p, seq)
    return p.text()


def single_delete_patch(points):
    """One quadwin and one ringkeep, alone in their canvases, deleted while
    they hold full windows."""
    p = Patch()
    p.subpatch("one")
    p.subpatch("two")
    lb = p.obj("loadbang")
    seq = p.obj("t b b b")
    make = p.msg("\\; pd-one obj 10 10 r sf-one \\; pd-one obj 10 60 quadwin 50 "
                 "\\; pd-one connect 0 0 1 0 \\; pd-two obj 10 10 r sf-two "
                 "\\; pd-two obj 10 60 ringkeep 50 \\; pd-two connect 0 0 1 0")
    p.connect(seq, 2, make, 0)
    ford = p.obj("t f f")
    y = p.obj("expr $f1 % 7")
    pk = p.obj("pack f f")
    send = p.msg("\\; sf-one $1 $2 \\; sf-two $1")
    p.connect(ford, 1, y, 0)
    p.connect(y, 0, pk, 1)
    p.connect(ford, 0, pk, 0)
    p.connect(pk, 0, send, 0)
    p.connect(seq, 1, loop(p, points, ford), 0)
    wipe = p.msg("\\; pd-one clear \\; pd-two clear")
    p.connect(seq, 0, wipe, 0)
    p.connect(lb, 0, seq, 0)
    after = p.obj("t b")
    p.connect(seq, 0, after, 0)
    finish(p, after)
    return p.text()


def ring_blocks_patch():
    """A [ringkeep 700] in its own canvas, its values kept 256 to a block:
    filled three times over; shrunk across blocks while the first value it
    drops comes back as a second shrink, and later as a clear; grown, filled,
    dumped; then deleted with its canvas while it holds a full buffer."""
    p = Patch()
    sub = [
        "obj 10 10 r sf-ring",          # 0
        "obj 10 30 ringkeep 700",       # 1
        "obj 10 50 spigot",             # 2: one deleted value -> size 200
        "obj 10 70 r sf-ring-gate",     # 3
        "obj 10 90 t b b",              # 4
        "msg 10 110 0",                 # 5
        "msg 10 130 size 200",          # 6
        "obj 10 150 spigot",            # 7: one deleted value -> clear
        "obj 10 170 r sf-ring-gate2",   # 8
        "obj 10 190 t b b",             # 9
        "msg 10 210 0",                 # 10
        "msg 10 230 clear",             # 11
    ]
    wires = [(0, 0, 1, 0), (1, 1, 2, 0), (3, 0, 2, 1), (2, 0, 4, 0), (4, 1, 5, 0),
             (5, 0, 2, 1), (4, 0, 6, 0), (6, 0, 1, 0), (1, 1, 7, 0), (8, 0, 7, 1),
             (7, 0, 9, 0), (9, 1, 10, 0), (10, 0, 7, 1), (9, 0, 11, 0),
             (11, 0, 1, 0)]
    p.lines.append("#N canvas 0 0 450 300 ring 0;")
    p.lines += [f"#X {line};" for line in sub]
    p.lines += [f"#X connect {a} {o} {b} {i};" for a, o, b, i in wires]
    p.lines.append(f"#X restore 10 {10 + 20 * p.count} pd ring;")
    p.count += 1
    lb = p.obj("loadbang")
    seq = p.obj("t b b b b b b b")
    p.connect(lb, 0, seq, 0)
    value = p.msg("\\; sf-ring $1")
    p.connect(seq, 6, loop(p, 2100, value), 0)
    shrink = p.msg("\\; sf-ring-gate 1 \\; sf-ring size 300")
    p.connect(seq, 5, shrink, 0)
    grow = p.msg("\\; sf-ring get 0 \\; sf-ring get 199 \\; sf-ring size 900")
    p.connect(seq, 4, grow, 0)
    p.connect(seq, 3, loop(p, 1000, value), 0)
    cleared = p.msg("\\; sf-ring-gate2 1 \\; sf-ring size 100")
    p.connect(seq, 2, cleared, 0)
    refill = p.obj("t b b")
    dump = p.msg("\\; sf-ring bang")
    p.connect(seq, 1, refill, 0)
    p.connect(refill, 1, loop(p, 600, value), 0)
    p.connect(refill, 0, dump, 0)
    wipe = p.msg("\\; pd-ring clear")
    p.connect(seq, 0, wipe, 0)
    after = p.obj("t b")
    p.connect(seq, 0, after, 0)
    finish(p, after)
    return p.text()


def patches(quick):
    out = []
    for create, wiring in FEEDBACK.items():
        out.append((f"feedback: {create}", feedback_patch(create, wiring), []))
    for create in FEEDBACK:
        cls = create.split()[0]
        must = ([f"error: {cls}: point ignored: x and y must be finite numbers"]
                if cls != "ringkeep" else [])
        out.append((f"bad input: {create}", bad_input_patch(create), must))
    if quick:
        out.append(("lifecycle: 4 x 500 instances", lifecycle_patch(4, 500, 120), []))
    else:
        out.append(("lifecycle: 10 x 2000 instances", lifecycle_patch(10, 2000, 150), []))
    out.append(("lifecycle: a full window deleted alone", single_delete_patch(80), []))
    out.append(("ringkeep: blocks turned over, cut while fed back, deleted",
                ring_blocks_patch(), []))
    return out


def main():
    ap = pdtools.arguments(600)
    ap.add_argument("--wrapper", help="command line to run Pd under; {log} is a log file")
    ap.add_argument("--long", action="store_true", help="more instances")
    ap.add_argument("--show", help="print the patch of this name and stop")
    args = ap.parse_args()
    libdir = os.path.abspath(args.lib)
    failed = total = 0
    if args.show:
        for name, text, _ in patches(not args.long):
            if name == args.show:
                print(text, end="")
        return 0
    for name, text, must in patches(not args.long):
        total += 1
        got, problems, _ = run_pd_tests.run_pd(args.pd, libdir, text, args.timeout,
                                               args.wrapper)
        why = []
        if got is None:
            why.append("timed out (did the patch reach pd quit?)")
        else:
            if "done: ran to the end" not in got:
                why.append("did not run to the end")
            why += [f"missing line: {m}" for m in must if m not in got]
        why += problems
        if why:
            failed += 1
            print(f"FAIL {name}")
            for l in why + ["output:"] + ["  " + l for l in (got or [])[-30:]]:
                print("     " + l)
        else:
            print(f"ok   {name}")
    print(f"memcheck patches: {total - failed} passed, {failed} failed")
    return 1 if failed or total == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
