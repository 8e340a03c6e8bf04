#!/usr/bin/env python3
"""Makes src/core/base/opencode_widths.inc: how OpenCode's terminal interface
joins code points into characters and how many columns it gives each.

OpenCode (npm package opencode-linux-x64) is one executable with its
terminal-interface library embedded in it as a shared object. This script
takes that library out of the executable, builds layout_probe.c against it
and has the library lay out probe lines, as OpenCode lays out a line of an
answer. From where the library puts each character it reads, for every code
point U+0000..U+10FFFF:

  - the columns it counts for the code point (0, 1 or 2);
  - how it joins the code point to its neighbours (the grapheme cluster
    break class, Extended_Pictographic, the Indic conjunct classes, whether
    it is an emoji modifier);
  - the two marks of the library's conjunct rule: a virama after which a
    consonant may add columns, and a consonant that then adds them.

It then checks the rules ScreenGrid applies with that table (a model of them
is in this file: `model_layout`) against the library itself on every code
point alone and after a base, on every virama conjunct of every script that
has a virama, and on a large set of random sequences, and writes the table
only when all of them agree.

Needs: python3, a C compiler (`cc`), the OpenCode executable (by default the
one under $QUORVANE_REAL_TOOLS_PREFIX, which is /work/realtools here). Runs
for a few minutes:

    scripts/opencode-widths/generate.py [--opencode PATH] [--output PATH]
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEFAULT_OUTPUT = os.path.join(ROOT, "src", "core", "base", "opencode_widths.inc")

# How a code point joins its neighbours: the classes of the grapheme break
# rules the library applies (Unicode's, with its own split of Extend), as
# numbered by unicode::ClusterBreak.
OTHER, CONTROL, EXTEND, L, LV, LVT, T, V = 0, 1, 3, 4, 6, 7, 8, 9
SPACING_MARK, PREPEND, RI, CONJUNCT_EXTEND, CONJUNCT_LINKER, CONJUNCT_CONSONANT = 10, 11, 12, 13, 14, 15
PICTOGRAPHIC, ZWJ, MODIFIER_BASE, MODIFIER = 16, 17, 18, 19
CLASS_NAMES = {OTHER: "other", CONTROL: "control", EXTEND: "extend", L: "L", LV: "LV", LVT: "LVT", T: "T", V: "V",
               SPACING_MARK: "spacing mark", PREPEND: "prepend", RI: "regional indicator",
               CONJUNCT_EXTEND: "conjunct extend", CONJUNCT_LINKER: "conjunct linker",
               CONJUNCT_CONSONANT: "conjunct consonant", PICTOGRAPHIC: "pictographic", ZWJ: "ZWJ",
               MODIFIER_BASE: "emoji modifier base", MODIFIER: "emoji modifier"}

# Trait bits above the class (see unicode.hpp).
WIDTH_SHIFT = 5
VIRAMA = 0x80
ADDS_AFTER_VIRAMA = 0x100

PAD = " zzzz"
KA, VIRAMA_DEV = "\u0915", "\u094D"
GRIN, THUMB, ZWJ_CHAR, TONE = "\U0001F600", "\U0001F44D", "\u200D", "\U0001F3FD"


def find_opencode(explicit):
    if explicit:
        return explicit
    prefix = os.environ.get("QUORVANE_REAL_TOOLS_PREFIX", "/work/realtools")
    path = os.path.join(prefix, "node_modules", "opencode-linux-x64", "bin", "opencode")
    if not os.path.exists(path):
        sys.exit(f"no OpenCode executable at {path}; give --opencode PATH")
    return path


def extract_library(executable, into):
    """The embedded shared object that draws text buffers, written to `into`."""
    data = open(executable, "rb").read()
    start = 1
    while True:
        at = data.find(b"\x7fELF\x02\x01\x01", start)
        if at < 0:
            break
        start = at + 1
        header = data[at:at + 64]
        if len(header) < 64 or struct.unpack_from("<H", header, 16)[0] != 3:  # ET_DYN
            continue
        shoff = struct.unpack_from("<Q", header, 0x28)[0]
        shentsize, shnum = struct.unpack_from("<HH", header, 0x3A)
        size = shoff + shentsize * shnum
        if size <= 0 or at + size > len(data):
            continue
        image = data[at:at + size]
        if b"bufferDrawTextBufferView" in image and b"createTextBufferView" in image:
            path = os.path.join(into, "libopentui.so")
            with open(path, "wb") as out:
                out.write(image)
            return path
    sys.exit(f"{executable} holds no terminal-interface library")


def build_probe(into):
    exe = os.path.join(into, "layout_probe")
    subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, "layout_probe.c"), "-ldl"], check=True)
    return exe


class Oracle:
    def __init__(self, probe, library, workdir):
        self.probe, self.library, self.workdir = probe, library, workdir

    def rows(self, lines, text=False):
        """For each line: (layout_probe tokens, the row's text read back when
        `text`, else None). The library keeps every character it has seen,
        and slows as they grow: each probe process lays out a part of the
        lines, four at a time."""
        part = 20000
        chunks = [lines[k:k + part] for k in range(0, len(lines), part)]
        out = []
        running = []

        def finish(job):
            proc, dst = job
            if proc.wait() != 0:
                sys.exit("layout_probe failed")
            rows = []
            with open(dst, "r", encoding="ascii") as f:
                for row in f:
                    tokens, _, hex_text = row.rstrip("\n").partition("\t")
                    rows.append((tokens.split(), bytes.fromhex(hex_text).decode("utf-8") if text else None))
            return rows

        results = [None] * len(chunks)
        for k, chunk in enumerate(chunks):
            src = os.path.join(self.workdir, f"in{k % 8}.txt")
            dst = os.path.join(self.workdir, f"out{k % 8}.txt")
            if len(running) == 4:
                i, job = running.pop(0)
                results[i] = finish(job)
            with open(src, "w", encoding="utf-8", newline="\n") as f:
                for line in chunk:
                    f.write(line)
                    f.write("\n")
            with open(src, "rb") as fin, open(dst, "wb") as fout:
                args = [self.probe, self.library] + (["text"] if text else [])
                running.append((k, (subprocess.Popen(args, stdin=fin, stdout=fout), dst)))
        for i, job in running:
            results[i] = finish(job)
        for rows in results:
            out.extend(rows)
        if len(out) != len(lines):
            sys.exit(f"layout_probe answered {len(out)} rows for {len(lines)} lines")
        return out


def before_pad(tokens):
    """What a probe line ending in PAD shows before its padding: (the cell
    spans of its characters, how many z of the padding are shown, whether
    the space of the padding stands apart). The library cuts one z off for
    each character it counts as no columns wide."""
    zs = 0
    while zs < len(tokens) and tokens[len(tokens) - 1 - zs] == "p7a":
        zs += 1
    rest = tokens[:len(tokens) - zs]
    space_apart = bool(rest) and rest[-1] == "p20"
    if space_apart:
        rest = rest[:-1]
    spans = []
    for tok in rest:
        if tok == "e":
            spans[-1] += 1
        elif tok[0] == "p":
            spans.append(1)
        else:
            spans.append(int(tok[1:]))
    return spans, zs, space_apart


def is_surrogate(cp):
    return 0xD800 <= cp <= 0xDFFF


def code_points():
    """What the probes lay out: every scalar but the C0 controls, DEL and
    '~' (which ends layout_probe's rows; it is plain ASCII)."""
    return [cp for cp in range(0x20, 0x110000) if cp not in (0x7E, 0x7F) and not is_surrogate(cp)]


def spans_of(tokens):
    spans = []
    for tok in tokens:
        if tok == "e":
            spans[-1] += 1
        elif tok[0] == "p":
            spans.append(1)
        else:
            spans.append(int(tok[1:]))
    return spans


def single(oracle, cps, make, text=False):
    """One probe line per code point, ending in PAD: before_pad of each (and
    the row's text when `text`)."""
    rows = oracle.rows([make(chr(cp)) for cp in cps], text)
    return {cp: (before_pad(tokens), row_text) for cp, (tokens, row_text) in zip(cps, rows)}


def batched(oracle, cps, make, per_line=8):
    """The cell spans of the characters of make(code point), for code points
    that count columns and join neither a space after them nor one before:
    several to a line, a space between them."""
    out = {}
    lines, groups = [], []
    for k in range(0, len(cps), per_line):
        group = cps[k:k + per_line]
        lines.append(" ".join(make(chr(cp)) for cp in group))
        groups.append(group)
    for group, (tokens, _) in zip(groups, oracle.rows(lines)):
        segments, current = [], []
        for tok in tokens:
            if tok == "p20":
                segments.append(current)
                current = []
            else:
                current.append(tok)
        segments.append(current)
        if len(segments) != len(group):
            sys.exit("a probe line did not split into its parts: " + " ".join(f"U+{cp:04X}" for cp in group))
        for cp, seg in zip(group, segments):
            out[cp] = spans_of(seg)
    return out


def classify(oracle):
    cps = code_points()
    alone = single(oracle, cps, lambda c: c + PAD)
    after_a = single(oracle, cps, lambda c: "a" + c + PAD)
    print("  probes of every code point alone and after a letter: done", file=sys.stderr)
    prepends = [cp for cp in cps if not alone[cp][0][2]]  # it took the space after it
    marks = [cp for cp in cps if cp not in set(prepends) and len(after_a[cp][0][0]) == 1 and after_a[cp][0][2]]
    prepend_set, mark_set = set(prepends), set(marks)
    width = {}
    then_mark = single(oracle, prepends, lambda c: c + "\u0301" + PAD)
    for cp in cps:
        if cp in prepend_set:
            width[cp] = 0 if then_mark[cp][0][1] < 4 else then_mark[cp][0][0][0]
        else:
            (spans, zs, _), _ = alone[cp]
            width[cp] = 0 if zs == 3 else spans[0]
    mark_probes = {
        "emoji_it_emoji": lambda c: GRIN + c + GRIN + PAD,
        "emoji_it_zwj_emoji": lambda c: GRIN + c + ZWJ_CHAR + GRIN + PAD,
        "ka_it_ka": lambda c: KA + c + KA + PAD,
        "ka_virama_it_ka": lambda c: KA + VIRAMA_DEV + c + KA + PAD,
    }
    on_marks = {name: single(oracle, marks, make) for name, make in mark_probes.items()}
    others = [cp for cp in cps if cp not in prepend_set and cp not in mark_set]
    # The space separates the parts of batched lines: it is probed alone.
    zero = [cp for cp in others if width[cp] == 0 or cp == 0x20]
    simple = [cp for cp in others if width[cp] > 0 and cp != 0x20]
    # A code point that counts no columns shows under a spacing mark after
    # it unless they are one character: the mark's cell holds it only then.
    zero_then_spacing = single(oracle, zero, lambda c: "a" + c + "\u0E33" + PAD, text=True)
    class_probes = {
        "then_spacing": lambda c: c + "\u0E33",
        "after_l": lambda c: "\u1100" + c,
        "after_v": lambda c: "\u1161" + c,
        "after_t": lambda c: "\u11A8" + c,
        "then_v": lambda c: c + "\u1161",
        "then_t": lambda c: c + "\u11A8",
        "after_ri": lambda c: "\U0001F1E6" + c,
        "after_thumb": lambda c: THUMB + c,
        "after_emoji_zwj": lambda c: GRIN + ZWJ_CHAR + c,
        "then_tone": lambda c: c + TONE,
        "after_virama": lambda c: KA + VIRAMA_DEV + c,
    }
    on_simple = {name: batched(oracle, simple, make) for name, make in class_probes.items()}
    on_zero = {name: single(oracle, zero, lambda ch, make=make: make(ch) + PAD) for name, make in class_probes.items()}
    print("  probes of how each joins: done", file=sys.stderr)

    traits = {}
    zero_set = set(zero)
    for cp in cps:
        c = chr(cp)
        bits = 0
        if cp in prepend_set:
            klass = PREPEND
        elif cp in mark_set:
            def one(name):
                (spans, _, apart), _ = on_marks[name][cp]
                return len(spans) == 1 and apart
            if one("emoji_it_emoji"):
                klass = ZWJ
            elif not one("emoji_it_zwj_emoji"):
                klass = SPACING_MARK
            elif one("ka_it_ka"):
                klass = CONJUNCT_LINKER
                if on_marks["ka_it_ka"][cp][0][0][0] == 2:
                    bits |= VIRAMA
            elif one("ka_virama_it_ka"):
                klass = CONJUNCT_EXTEND
            else:
                klass = EXTEND
        else:
            if cp in zero_set:
                def one(name):
                    (spans, _, apart), _ = on_zero[name][cp]
                    return len(spans) == 1 and apart
                joins_next = c in zero_then_spacing[cp][1] if width[cp] == 0 else one("then_spacing")
                first_span = lambda name: on_zero[name][cp][0][0][0]
            else:
                def one(name):
                    return len(on_simple[name][cp]) == 1
                joins_next = one("then_spacing")
                first_span = lambda name: on_simple[name][cp][0]
            if not joins_next:
                klass = CONTROL
            elif width[cp] > 0 and one("after_t"):
                klass = T
            elif width[cp] > 0 and one("after_v"):
                klass = V
            elif width[cp] > 0 and one("after_l"):
                klass = {(True, True): LV, (False, True): LVT, (True, False): L}.get(
                    (one("then_v"), one("then_t")), OTHER)
            elif width[cp] > 0 and one("after_ri"):
                klass = RI
            elif one("after_thumb"):
                klass = MODIFIER
            elif one("after_emoji_zwj"):
                klass = MODIFIER_BASE if one("then_tone") else PICTOGRAPHIC
            elif one("after_virama"):
                klass = CONJUNCT_CONSONANT
                if first_span("after_virama") == 2:
                    bits |= ADDS_AFTER_VIRAMA
            else:
                klass = OTHER
        traits[cp] = klass | (width[cp] << WIDTH_SHIFT) | bits
    for cp in list(range(0x00, 0x20)) + [0x7F]:
        traits[cp] = CONTROL
    traits[0x7E] = OTHER | (1 << WIDTH_SHIFT)
    return traits


# ---------------------------------------------------------------------------
# The model: what ScreenGrid does with the table (keep the two in step).

def klass_of(t):
    return t & 0x1F


def width_of(t):
    return (t >> WIDTH_SHIFT) & 3


EXTENDS = (EXTEND, CONJUNCT_EXTEND, CONJUNCT_LINKER)
PICTURES = (PICTOGRAPHIC, MODIFIER_BASE)
IN_EMOJI = EXTENDS + (ZWJ, PICTOGRAPHIC, MODIFIER_BASE, MODIFIER)
IN_CONJUNCT = (CONJUNCT_CONSONANT, CONJUNCT_LINKER, CONJUNCT_EXTEND, ZWJ)
S_DEFAULT, S_RI, S_EMOJI, S_CONSONANT, S_LINKER = range(5)


def joins(g1, g2, state):
    """Whether a code point of class g2 joins the one of class g1 before it;
    the state carries what the sequence so far allows. (The library's rules.)"""
    if state == S_RI and (g1 != RI or g2 != RI):
        state = S_DEFAULT
    elif state == S_EMOJI and (g1 not in IN_EMOJI or g2 not in IN_EMOJI):
        state = S_DEFAULT
    elif state in (S_CONSONANT, S_LINKER) and (g1 not in IN_CONJUNCT or g2 not in IN_CONJUNCT):
        state = S_DEFAULT
    if g1 == CONTROL or g2 == CONTROL:
        return False, state
    if g1 == L and g2 in (L, V, LV, LVT):
        return True, state
    if g1 in (LV, V) and g2 in (V, T):
        return True, state
    if g1 in (LVT, T) and g2 == T:
        return True, state
    if g2 == SPACING_MARK or g1 == PREPEND:
        return True, state
    if g1 == CONJUNCT_CONSONANT:
        if g2 in (CONJUNCT_EXTEND, ZWJ):
            return True, S_CONSONANT
        if g2 == CONJUNCT_LINKER:
            return True, S_LINKER
    elif state == S_CONSONANT:
        if g2 == CONJUNCT_LINKER:
            return True, S_LINKER
        if g2 in (CONJUNCT_EXTEND, ZWJ):
            return True, state
        state = S_DEFAULT
    elif state == S_LINKER:
        if g2 in (CONJUNCT_LINKER, CONJUNCT_EXTEND, ZWJ):
            return True, state
        if g2 == CONJUNCT_CONSONANT:
            return True, S_DEFAULT
        state = S_DEFAULT
    if g1 in PICTURES:
        if g2 in EXTENDS or g2 == ZWJ:
            return True, S_EMOJI
        if g1 == MODIFIER_BASE and g2 == MODIFIER:
            return True, S_EMOJI
    elif state == S_EMOJI:
        if (g1 in EXTENDS or g1 == MODIFIER) and (g2 in EXTENDS or g2 == ZWJ):
            return True, state
        if g1 == ZWJ and g2 in PICTURES:
            return True, S_DEFAULT
        state = S_DEFAULT
    if g1 == RI and g2 == RI:
        if state == S_DEFAULT:
            return True, S_RI
        return False, S_DEFAULT
    if g2 in EXTENDS or g2 == ZWJ:
        return True, state
    return False, state


class Width:
    """The columns of a character as its code points come (the library's
    count)."""

    def __init__(self, t):
        w = width_of(t)
        self.width, self.has_width = w, w > 0
        self.ri_pair = klass_of(t) == RI
        self.virama = False

    def add(self, t, cp):
        w = width_of(t)
        if cp == 0xFE0F:
            if self.has_width and self.width == 1:
                self.width = 2
        elif t & VIRAMA:
            self.virama = True
        elif self.ri_pair and klass_of(t) == RI:
            self.width += w
            self.has_width = True
        elif not self.has_width and w > 0:
            self.width, self.has_width = w, True
        elif self.has_width and self.virama and t & ADDS_AFTER_VIRAMA and w > 0:
            self.width += w
            self.virama = False


def characters(traits, text):
    """The characters of `text` with their columns."""
    out = []
    state = S_DEFAULT
    prev = None
    for ch in text:
        cp = ord(ch)
        t = traits[cp]
        joined = False
        if prev is not None and cp != 0xFFFD and prev != 0xFFFD:
            joined, state = joins(klass_of(traits[prev]), klass_of(t), state)
        else:
            state = S_DEFAULT
        if joined:
            out[-1][1].add(t, cp)
            out[-1][0] += ch
        else:
            out.append([ch, Width(t)])
        prev = cp
    return [(s, w.width) for s, w in out]


def model_row(traits, text):
    """The row the library draws for `text`, as layout_probe reports it:
    cell string ('S' a character, 'C' its continuation, 'E' empty inside it)
    and the text read back. A character of no columns takes one cell per
    code point, drawn where the one before it ended; other characters of
    more than one byte are drawn at their column, over what is there; ASCII
    goes where the one before it ended. The row ends at the columns counted."""
    chars = characters(traits, text)
    total = sum(w for _, w in chars)
    cells = {}
    col = x = 0
    for s, w in chars:
        if w == 0:
            for ch in s:
                cells[x] = ("S", ch)
                x += 1
        elif len(s) == 1 and ord(s) < 0x80:
            cells[x] = ("S", s)
            x += 1
        else:
            span = [("S", s)] + [("C", "")] * (min(w, 4) - 1) + [("E", " ")] * max(0, w - 4)
            for k, cell in enumerate(span):
                cells[col + k] = cell
            x = col + w
        col += w
    kinds, text_out = [], []
    for k in range(total):
        kind, body = cells.get(k, ("E", " "))
        kinds.append(kind)
        text_out.append(body)
    return "".join(kinds).rstrip("E"), "".join(text_out).rstrip(" ")


def oracle_row(tokens, text):
    cells = []
    for tok in tokens:
        if tok == "e":
            cells.append("E")
        elif tok[0] == "p":
            cells.append("S")
        else:
            cells.append("S" + "C" * (int(tok[1:]) - 1))
    return "".join(cells), text


# ---------------------------------------------------------------------------

def virama_conjuncts():
    """Consonant, virama, consonant (and on to a third) for every script
    that has a virama (a code point named ... VIRAMA, HALANT, AL-LAKUNA,
    COENG, SIGN ASAT or KILLER), its consonants being the letters of its
    block."""
    lines = []
    for v in range(0x900, 0x1E000):
        name = unicodedata.name(chr(v), "")
        if not any(w in name for w in ("VIRAMA", "HALANT", "AL-LAKUNA", "COENG", "SIGN ASAT", "KILLER")):
            continue
        script = name.split(" ")[0]
        block = v & ~0x7F
        letters = [c for c in range(block, block + 0x80)
                   if unicodedata.category(chr(c)) == "Lo" and unicodedata.name(chr(c), "").startswith(script + " LETTER")]
        for a in letters:
            for b in letters:
                lines.append(chr(a) + chr(v) + chr(b))
                lines.append(chr(a) + chr(v) + chr(b) + chr(v) + chr(a) + " " + chr(b))
    return lines


def random_sequences(traits, count, seed):
    rng = random.Random(seed)
    by_class = {}
    for cp, t in traits.items():
        if cp < 0x20 or cp in (0x7E, 0x7F):
            continue
        by_class.setdefault((t & ~0x60, width_of(t)), []).append(cp)
    keys = sorted(by_class)
    specials = [0xFE0F, 0xFE0E, 0x200D, 0x094D, 0x0930, 0x0915, 0x09CD, 0x0995, 0x1F1E6, 0x1F1EF, 0x1F44D, 0x1F3FD,
                0x2764, 0x20E3, 0x0600, 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0x0301, 0x0E33, 0x200B, 0x41, 0x20,
                0xFFFD]
    lines = []
    for _ in range(count):
        s = []
        for _ in range(rng.randint(1, 8)):
            if rng.random() < 0.4:
                s.append(chr(rng.choice(specials)))
            else:
                s.append(chr(rng.choice(by_class[rng.choice(keys)])))
        lines.append("".join(s))
    return lines


def verify(oracle, traits):
    cps = code_points()
    chr_ = chr

    def eight(make):
        """The code points eight to a line, a space between them."""
        return [" ".join(make(chr_(cp)) for cp in cps[k:k + 8]) for k in range(0, len(cps), 8)]

    checks = [
        ("every code point alone", eight(lambda c: c)),
        ("every code point after a letter", eight(lambda c: "a" + c + "b")),
        ("every code point after an emoji", eight(lambda c: THUMB + c + "b")),
        ("every code point after a conjunct", eight(lambda c: KA + VIRAMA_DEV + c + "b")),
        ("every code point before marks", eight(lambda c: c + "\u0301\u0E33b")),
        ("every virama conjunct", virama_conjuncts()),
        ("random sequences", random_sequences(traits, 200000, 1)),
    ]
    failures = 0
    for name, lines in checks:
        got = oracle.rows(lines, text=True)
        bad = []
        for line, (tokens, text) in zip(lines, got):
            if oracle_row(tokens, text) != model_row(traits, line):
                bad.append((line, oracle_row(tokens, text), model_row(traits, line)))
        print(f"  check {name}: {len(lines)} lines, {len(bad)} differ", file=sys.stderr)
        for line, g, m in bad[:12]:
            print("    " + " ".join(f"U+{ord(c):04X}" for c in line) + f": OpenCode {g}, model {m}", file=sys.stderr)
        failures += len(bad)
    return failures


def opencode_version(executable):
    try:
        run = subprocess.run([executable, "--version"], capture_output=True, text=True, timeout=60)
        return run.stdout.strip() or "unknown"
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def write_table(traits, output, executable):
    runs = []
    last = None
    for cp in range(0, 0x110000):
        t = traits.get(cp, CONTROL)  # surrogates: never in decoded text
        if t != last:
            runs.append((cp, t))
            last = t
    body = []
    for i in range(0, len(runs), 6):
        body.append("    " + " ".join(f"{{0x{cp:06X}, 0x{t:04X}}}," for cp, t in runs[i:i + 6]))
    text = (
        "// Generated by scripts/opencode-widths/generate.py from OpenCode's own\n"
        "// terminal-interface library, taken out of the opencode executable of OpenCode " + opencode_version(executable) +
        "\n// (npm package opencode-linux-x64); see scripts/opencode-widths/README.md.\n"
        "// Do not edit: run the script again.\n"
        "//\n"
        "// For every code point, from where that library places it on its screen:\n"
        "// the traits unicode::cell_traits answers (see unicode.hpp), as runs:\n"
        "// {first code point of the run, traits}.\n"
        f"// {len(runs)} runs.\n"
        "static constexpr OpenCodeWidthRun kOpenCodeWidthRuns[] = {\n" + "\n".join(body) + "\n};\n")
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, output)
    print(f"wrote {output}: {len(runs)} runs", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--opencode", help="the OpenCode executable")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args()
    executable = find_opencode(args.opencode)
    with tempfile.TemporaryDirectory() as work:
        library = extract_library(executable, work)
        oracle = Oracle(build_probe(work), library, work)
        print("classifying every code point", file=sys.stderr)
        traits = classify(oracle)
        print("checking the rules against OpenCode", file=sys.stderr)
        failures = verify(oracle, traits)
        if failures:
            sys.exit(f"{failures} layouts differ from OpenCode's; the table is not written")
        write_table(traits, args.output, executable)


if __name__ == "__main__":
    main()
