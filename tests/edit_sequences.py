"""Random edit sequences on small WordprocessingML bodies, checked step by
step against a model of the text kept in plain Python.

The generator writes a body of paragraphs (runs with text, tabs, breaks and
opaque run content, run properties, paragraph properties with a tracked
paragraph mark, complex and simple fields, fields whose field-character run
also holds text, tracked insertions and deletions, bookmarks, hyperlinks),
in a compact form or an indented one (whitespace text and XML comments
between elements), sometimes with content standing before a paragraph's
`w:pPr`. While it writes the XML it also lays out the model: one cell per
character the text can show, per paragraph separator and per field
character, each cell visible in the current view, the original view or
both. The model projects both views itself and applies every step to its
cells; nothing it expects comes from the module.

Steps: find and replace, range replacement (carets, inside a run, across
runs and paragraphs, with line feeds, empty), split, join, tracked
replacement, accept or reject all, adding bookmarks and hyperlinks, and
direct tree edits that carry no text (whitespace, comments, moving a
`w:pPr`). A call the module refuses with ValueError or NotImplementedError
must leave the tree's bytes as they were; any other exception is a fault.
After every step the reused story object, a fresh story in both views and a
story over the reparsed bytes must all show the model's texts.

`run(seed)` plays one sequence and returns an `Outcome`; `python
tests/edit_sequences.py SEED [--small]` replays one seed and prints its
steps.
"""

from __future__ import annotations

import random
import sys
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import minidocx
from helpers import R, W
from quorvel._core import (
    NativeBookmarks,
    NativeHyperlinks,
    NativeStory,
    Package,
    Xml,
    join_pair,
    revisions_apply,
    revisions_replace,
    split,
)

MAIN = "/word/document.xml"
OBJ = "\ufffc"
AUTHOR, DATE = "Ann", "2024-05-06T07:08:09Z"
NS = f'xmlns:w="{W}" xmlns:r="{R}"'

# Cell kinds: a character, a paragraph separator, a field's begin,
# separate and end characters, a bookmark start standing directly in its
# paragraph (a caret's boundary stops before it), and a former bookmark
# start that no longer does (wrapped into a hyperlink).
CH, SEP, FB, FS, FE, BM, INERT = range(7)


class Cell:
    """One unit of the model. `ch` is the character of a CH cell, and for an
    FB cell "s" (simple field) or "c" (complex field). `cur` and `orig` say
    in which views the cell is present."""

    __slots__ = ("kind", "ch", "cur", "orig", "fid", "link")

    def __init__(self, kind, ch="", cur=True, orig=True, fid=0):
        self.kind, self.ch, self.cur, self.orig, self.fid = kind, ch, cur, orig, fid
        self.link = 0  # the hyperlink added around it, if any

    def visible(self, original):
        return self.orig if original else self.cur

    def __repr__(self):
        name = "CH SEP FB FS FE BM INERT".split()[self.kind]
        return f"{name}({self.ch!r},{int(self.cur)}{int(self.orig)},{self.fid})"


@dataclass
class Field:
    fid: int
    s: int
    rs: int
    fb: int
    fs: int | None = None
    e: int | None = None
    re: int | None = None
    fe: int | None = None
    simple: bool = False
    wrapped: bool = False  # inside a hyperlink: not a child of the paragraph


@dataclass
class View:
    """The model's projection of one view: the text, each cell's offset and
    width, the rows (start, end, first cell, cell after the last), each
    cell's row and the fields (closed in their paragraph)."""

    text: str
    pos: list[int]
    wid: list[int]
    rows: list[list[int]]
    row_of: list[int]
    fields: list[Field]


def project(cells, original):
    out, pos, wid, row_of, fields, stack = [], [], [], [], [], []
    rows = [[0, 0, 0, 0]]
    for i, cell in enumerate(cells):
        visible = cell.visible(original)
        o, w, kind = len(out), 0, cell.kind
        row_of.append(len(rows) - 1)
        if kind == SEP:
            stack.clear()
            if visible:
                out.append("\n")
                w = 1
            rows[-1][1], rows[-1][3] = o, i
            rows.append([o + w, 0, i + 1, 0])
        elif visible:
            if kind == CH:
                out.append(cell.ch)
                w = 1
            elif kind == FB:
                stack.append(
                    Field(cell.fid, o, o, i, simple=cell.ch == "s", wrapped=cell.ch == "w")
                )
            elif kind == FS and stack:
                stack[-1].rs, stack[-1].fs = o, i
            elif kind == FE and stack:
                f = stack.pop()
                if f.rs == o:
                    out.append(OBJ)
                    w = 1
                f.e, f.re, f.fe = o + w, o, i
                fields.append(f)
        pos.append(o)
        wid.append(w)
    rows[-1][1], rows[-1][3] = len(out), len(cells)
    return View("".join(out), pos, wid, rows, row_of, fields)


class Model:
    def __init__(self, cells):
        self.cells = cells
        self.links = 0

    def text(self, original=False):
        return project(self.cells, original).text

    def paragraphs(self):
        return 1 + sum(c.kind == SEP for c in self.cells)

    # -- where an edit lands ------------------------------------------------

    @staticmethod
    def selections(view, b, c, multi=False):
        """The paragraphs an edit of [b, c) touches, as (row, start, end,
        mode, field) with story offsets clipped to the row: one row when
        one holds the range (a caret's first, a nonempty range's first
        holding it whole) and no line feed is inserted, else every row from
        the first holding b to the first holding c. The mode is "empty",
        "field" (inside `field`'s result) or "ordinary"."""
        rows = view.rows
        chosen = None
        if not multi:
            for k, (s, e, _, _) in enumerate(rows):
                if s <= b and c <= e and (b == c or b < e):
                    chosen = [k]
                    break
        if chosen is None:
            first = next(k for k, (s, e, _, _) in enumerate(rows) if s <= b <= e)
            last = next(k for k, (s, e, _, _) in enumerate(rows) if s <= c <= e)
            chosen = list(range(first, last + 1))
        out = []
        for k in chosen:
            s, e = rows[k][:2]
            lo, hi = max(b, s), min(c, e)
            mode, infield = ("empty" if lo >= hi else "ordinary"), None
            if lo < hi:
                for f in view.fields:
                    if view.row_of[f.fb] == k and f.rs <= lo and hi <= f.re:
                        mode, infield = "field", f
                        break
            out.append((k, lo, hi, mode, infield))
        return out

    @staticmethod
    def holding_row(view, b, c):
        k, _, _, mode, infield = Model.selections(view, b, c)[0]
        return k, mode, infield

    def gap(self, view, k, b, mode, infield, end=False):
        """The cell index at which new content enters row k at offset b, and
        the indexes around it where it may stand as well (between deleted
        characters hidden at b)."""
        _, _, lo, hi = view.rows[k]
        cells, pos, wid = self.cells, view.pos, view.wid
        j0 = lo
        while j0 < hi and pos[j0] < b:
            j0 += 1
        j1 = j0
        while j1 < hi and pos[j1] == b and wid[j1] == 0:
            j1 += 1
        fields = [f for f in view.fields if not f.wrapped and lo <= f.fb < hi]
        starting = [f for f in fields if f.s == b]
        ending = [f for f in fields if f.e == b and not f.simple and f.fe < j1]
        if infield is not None and infield.wrapped:
            infield = None  # the field rules pass over it
        if mode == "field" and infield is not None and cells[infield.fb].ch == "s":
            # Only a selection of a simple field's whole result is left
            # simple (any other edit makes the field complex first): the
            # field lies inside the selection, its edges outside the field.
            mode = "ordinary"
        if mode == "field" and infield is None:
            g = j1
        elif mode == "field" and end and infield.re == b:
            g = infield.fe
        elif mode == "field" and infield.rs == b and infield.fs is not None:
            g = infield.fs + 1
        elif mode == "empty" and (
            opening := [f for f in fields if f.s < b == f.rs and f.fs is not None]
        ):
            # a caret where a field's result begins (after shown field code)
            # stays just after its separator
            g = max(f.fs for f in opening) + 1
        elif mode != "field" and starting:
            g = min(f.fb for f in starting)
        elif mode != "field" and ending:
            g = max(f.fe for f in ending) + 1
        else:
            g = j1
            for j in range(j0, j1):
                if mode == "empty" and cells[j].kind == BM:
                    g = j
                    break
                link = cells[j].link
                if link and all(c.link != link for c in cells[lo:j]):
                    g = j  # a hyperlink starting here is kept whole
                    break
        left = g
        while left > j0 and cells[left - 1].kind == CH and wid[left - 1] == 0:
            left -= 1
        right = g
        while right < j1 and (cells[right].kind in (CH, BM)) and wid[right] == 0:
            right += 1
        return g, list(range(left, right + 1))

    def touched(self, view, k, b, c, mode, allow_inside=False):
        """Fields of row k wholly inside [b, c) (removed with it), after
        turning every simple field the edit cuts into complex."""
        covered = []
        for f in view.fields:
            if view.row_of[f.fb] != k:
                continue
            if f.simple and (
                f.s < b < f.e or f.s < c < f.e or (b <= f.s and f.e <= c and not allow_inside)
            ):
                self.cells[f.fb].ch = "c"
            if mode == "ordinary" and b <= f.s and f.e <= c:
                covered.append(f)
        return covered

    # -- steps ---------------------------------------------------------------

    def replace(self, b, c, text, tracked, observed_original=None):
        """Applies a replacement of [b, c) of the current text. Untracked,
        `observed_original` picks among the places the new text may take
        between hidden deleted characters at b; returns whether the text
        took the rule's own place."""
        view = project(self.cells, False)
        parts = self.selections(view, b, c, "\n" in text)
        covered = []
        for row, lo, hi, mode, _ in parts:
            covered += self.touched(view, row, lo, hi, mode)
        covered = {f.fid for f in covered}
        view = project(self.cells, False)
        k, _, _, mode, infield = parts[0]
        if infield is not None:
            infield = next(f for f in view.fields if f.fid == infield.fid)
        g, places = self.gap(view, k, b, mode, infield)
        gone = {i for i, w in enumerate(view.wid) if w and b <= view.pos[i] < c}
        for f in view.fields:
            if f.fid in covered:
                gone.update(i for i in (f.fb, f.fs, f.fe) if i is not None)
        if tracked:
            # Each paragraph's deleted runs gather into one deletion at the
            # paragraph's start boundary, but after older deleted content
            # (text, fields) and bookmark starts standing there (the deletion takes the place
            # of its first run, so the original view keeps its order); the
            # paragraph's other content in the range (bookmarks) follows
            # it, and the new text follows the first paragraph's deletion.
            groups = {}
            for i in sorted(gone):
                self.cells[i].cur = False  # inserted text deleted again simply goes
                if self.cells[i].kind != SEP:
                    groups.setdefault(view.row_of[i], []).append(i)
            starts = {}
            for row, lo, _, mode_r, field_r in parts:
                if row not in groups:
                    continue
                if field_r is not None:
                    field_r = next(f for f in view.fields if f.fid == field_r.fid)
                at = self.gap(view, row, lo, mode_r, field_r)[0]
                for j in range(at, groups[row][0]):
                    cell = self.cells[j]
                    if cell.kind == BM or (cell.orig and not cell.cur and not view.wid[j]):
                        at = j + 1
                starts[min(at, groups[row][0])] = row
            moved = {i for ids in groups.values() for i in ids}
            new = [self.cell(ch, True, False) for ch in text]
            cells = []
            for i, cell in enumerate(self.cells):
                if i in starts:
                    cells += [self.cells[j] for j in groups[starts[i]]]
                    if starts[i] == k:
                        cells += new
                if i == g and k not in groups:
                    cells += new
                if i not in moved:
                    cells.append(cell)
            if g == len(self.cells) and k not in groups:
                cells += new
            self.cells = [c for c in cells if c.cur or c.orig]
            return True
        choices = [g] + [p for p in places if p != g]
        for at in choices:
            cells = [c for i, c in enumerate(self.cells[:at]) if i not in gone]
            cells += [self.cell(ch, True, True) for ch in text]
            cells += [c for i, c in enumerate(self.cells[at:], at) if i not in gone]
            if observed_original is None or project(cells, True).text == observed_original:
                self.cells = cells
                return at == g
        self.cells = cells  # none matched: the caller reports the divergence
        return True

    @staticmethod
    def cell(ch, cur, orig):
        return Cell(SEP, "", cur, orig) if ch == "\n" else Cell(CH, ch, cur, orig)

    def bookmark(self, b, c):
        view = project(self.cells, False)
        k, mode, infield = self.holding_row(view, b, c)
        self.touched(view, k, b, c, mode, allow_inside=True)
        view = project(self.cells, False)
        g, _ = self.gap(view, k, b, mode, infield)
        self.cells.insert(g, Cell(BM))

    def hyperlink(self, b, c):
        """The new hyperlink holds the paragraph's content from the range's
        start boundary through its last run: bookmark starts in there no
        longer stand in the paragraph, nor do the field characters, which
        the boundary rules then pass over."""
        view = project(self.cells, False)
        k, mode, infield = self.holding_row(view, b, c)
        covered = {f.fid for f in self.touched(view, k, b, c, mode)}
        view = project(self.cells, False)
        first, _ = self.gap(view, k, b, mode, infield)
        runs = [i for i, w in enumerate(view.wid) if w and b <= view.pos[i] < c]
        for f in view.fields:
            if f.fid in covered:
                runs += [i for i in (f.fb, f.fs, f.fe) if i is not None]
        self.links += 1
        for cell in self.cells[first : max(runs, default=first - 1) + 1]:
            cell.link = self.links
            if cell.kind == BM:
                cell.kind = INERT
            elif cell.kind in (FB, FS, FE):
                cell.ch = "w"

    def split(self, k, offset, observed_original=None):
        """Cuts row k at `offset`. Deleted text hidden at the caret may stay
        on either side of the cut (the tracked insertions before it chose
        their side of it); `observed_original` picks that side, as for an
        untracked replacement. Returns whether the cut took the rule's own
        place."""
        view = project(self.cells, False)
        b = view.rows[k][0] + offset
        g, places = self.gap(view, k, b, "empty", None)
        for at in [g] + [p for p in places if p != g]:
            cells = self.cells[:at] + [Cell(SEP)] + self.cells[at:]
            if observed_original is None or project(cells, True).text == observed_original:
                self.cells = cells
                return at == g
        self.cells = cells  # none matched: the caller reports the divergence
        return True

    def join(self, k):
        seps = [i for i, c in enumerate(self.cells) if c.kind == SEP]
        del self.cells[seps[k]]

    def apply_all(self, accept):
        keep = (lambda c: c.cur) if accept else (lambda c: c.orig)
        self.cells = [c for c in self.cells if keep(c)]
        for c in self.cells:
            c.cur = c.orig = True


# -- generator ---------------------------------------------------------------

TEXT = "abcdexyz "


class Body:
    """Builds the elements of a body and the model's cells side by side.
    Elements are (tag, attributes, children) with str children for text.
    `off` names shapes to leave out: "shared" (field characters sharing a
    run with text), "late" (content before `w:pPr`)."""

    def __init__(self, rng, off=()):
        self.rng = rng
        self.off = off
        self.cells = []
        self.next_id = 100
        self.fid = 0

    def ident(self):
        self.next_id += 1
        return self.next_id

    def word(self):
        return "".join(self.rng.choice(TEXT) for _ in range(self.rng.randint(1, 4)))

    def chars(self, text, cur=True, orig=True):
        self.cells += [Cell(CH, ch, cur, orig) for ch in text]

    def run_children(self, cur, orig, deleted=False):
        rng, kids = self.rng, []
        if rng.random() < 0.3:
            kids.append(("w:rPr", "", [("w:b", "", [])]))
        for _ in range(rng.randint(1, 3)):
            roll = rng.random()
            if roll < 0.6:
                text = self.word()
                tag = "w:delText" if deleted else "w:t"
                kids.append((tag, ' xml:space="preserve"', [text]))
                self.chars(text, cur, orig)
            elif roll < 0.75:
                kids.append(("w:tab", "", []))
                self.chars("\t", cur, orig)
            elif roll < 0.87:
                kids.append(("w:br", "", []))
                self.chars("\v", cur, orig)
            elif roll < 0.93 and not deleted:
                kids.append(("w:br", ' w:type="page"', []))
                self.chars(OBJ, cur, orig)
            elif not deleted:
                kids.append(("w:lastRenderedPageBreak", "", []))
        return kids

    def run(self, cur=True, orig=True, deleted=False):
        return ("w:r", "", self.run_children(cur, orig, deleted))

    def revision(self, tag):
        return f' w:id="{self.ident()}" w:author="B" w:date="2021-01-01T00:00:00Z"', tag

    def tracked(self, tag):
        attrs, _ = self.revision(tag)
        deleted = tag == "w:del"
        runs = [self.run(not deleted, deleted, deleted) for _ in range(self.rng.randint(1, 2))]
        return (tag, attrs, runs)

    def fldchar(self, kind):
        return ("w:fldChar", f' w:fldCharType="{kind}"', [])

    def marker(self, kind):
        self.cells.append(Cell(kind, "c", fid=self.fid))

    def complex_field(self):
        """A field as separate runs, or with text sharing its begin,
        separate or end run."""
        rng = self.rng
        self.fid += 1
        items = []
        begin = []
        shared = "shared" not in self.off
        if shared and rng.random() < 0.3:
            text = self.word()
            begin.append(("w:t", ' xml:space="preserve"', [text]))
            self.chars(text)
        begin.append(self.fldchar("begin"))
        self.marker(FB)
        if shared and rng.random() < 0.15:
            text = self.word()
            begin.append(("w:t", ' xml:space="preserve"', [text]))
            self.chars(text)
        items.append(("w:r", "", begin))
        items.append(("w:r", "", [("w:instrText", ' xml:space="preserve"', [" PAGE "])]))
        separate = [self.fldchar("separate")]
        self.marker(FS)
        if shared and rng.random() < 0.3:
            separate.append(("w:tab", "", []))
            self.chars("\t")
        items.append(("w:r", "", separate))
        for _ in range(rng.choice([0, 1, 1, 2])):
            items.append(self.run())
        end = []
        if shared and rng.random() < 0.25:
            text = self.word()
            end.append(("w:t", ' xml:space="preserve"', [text]))
            self.chars(text)
        end.append(self.fldchar("end"))
        self.marker(FE)
        if shared and rng.random() < 0.2:
            text = self.word()
            end.append(("w:t", ' xml:space="preserve"', [text]))
            self.chars(text)
        items.append(("w:r", "", end))
        return items

    def simple_field(self):
        self.fid += 1
        self.cells.append(Cell(FB, "s", fid=self.fid))
        self.cells.append(Cell(FS, fid=self.fid))
        runs = [self.run() for _ in range(self.rng.choice([0, 1, 1]))]
        self.cells.append(Cell(FE, fid=self.fid))
        return [("w:fldSimple", ' w:instr=" PAGE "', runs)]

    def items(self):
        """The content of one paragraph as a list of elements."""
        rng, items = self.rng, []
        for _ in range(rng.randint(0, 5)):
            roll = rng.random()
            if roll < 0.45:
                items.append(self.run())
            elif roll < 0.55:
                items.append(self.tracked("w:ins"))
            elif roll < 0.67:
                items.append(self.tracked("w:del"))
            elif roll < 0.75:
                n = self.ident()
                items.append(("w:bookmarkStart", f' w:id="{n}" w:name="b{n}"', []))
                self.cells.append(Cell(BM))
                items.append(self.run())
                items.append(("w:bookmarkEnd", f' w:id="{n}"', []))
            elif roll < 0.82:
                items.append(("w:hyperlink", f' w:anchor="h{self.ident()}"', [self.run()]))
            elif roll < 0.93:
                items.extend(self.complex_field())
            else:
                items.extend(self.simple_field())
        return items

    def paragraph(self, last):
        rng = self.rng
        items = self.items()
        mark = "plain" if last or rng.random() < 0.7 else rng.choice(["w:ins", "w:del"])
        ppr = None
        if mark != "plain" or rng.random() < 0.5:
            kids = [("w:jc", ' w:val="center"', [])] if rng.random() < 0.4 else []
            if mark != "plain":
                attrs, tag = self.revision(mark)
                kids.append(("w:rPr", "", [(tag, attrs, [])]))
            ppr = ("w:pPr", "", kids)
        if ppr is not None:
            late = "late" not in self.off and rng.random() < 0.25
            where = rng.randint(0, len(items)) if late else 0
            items.insert(where, ppr)
        if not last:
            self.cells.append(Cell(SEP, "", mark != "w:del", mark != "w:ins"))
        return ("w:p", "", items)

    def body(self, paragraphs):
        kids = [self.paragraph(i == paragraphs - 1) for i in range(paragraphs)]
        if self.rng.random() < 0.3:
            kids.append(("w:sectPr", "", []))
        return ("w:body", "", kids)


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


LEAVES = ("w:t", "w:delText", "w:instrText")


def render(node, form, rng, depth=0):
    """`form` 0: compact; 1: indented; 2: indented with XML comments."""
    if isinstance(node, str):
        return escape(node)
    tag, attrs, kids = node
    if not kids:
        return f"<{tag}{attrs}/>"
    if form == 0 or tag in LEAVES:
        inner = "".join(render(k, form, rng, depth + 1) for k in kids)
    else:
        pad = "\n" + "  " * (depth + 1)
        parts = []
        for k in kids:
            if form == 2 and rng.random() < 0.15:
                parts.append(pad + "<!-- note -->")
            parts.append(pad + render(k, form, rng, depth + 1))
        inner = "".join(parts) + "\n" + "  " * depth
    return f"<{tag}{attrs}>{inner}</{tag}>"


def document(seed, small=False, off=()):
    """(document XML bytes, model, form) for a seed; `off` as for Body, and
    "indent" keeps the compact form."""
    rng = random.Random(seed)
    builder = Body(rng, off)
    tree = builder.body(rng.randint(1, 2) if small else rng.randint(1, 4))
    form = rng.choice([0, 0, 1, 2])
    if "indent" in off:
        form = 0
    inner = render(tree, form, rng, 1)
    xml = f"<w:document {NS}>{inner}</w:document>".encode()
    return xml, Model(builder.cells), form


# -- the sequence ------------------------------------------------------------

TEXTS = ["", "X", "yz", "Q R", "\t", "\v", "a\nb", "\n", "k\n", "\nm", "\u00e9\U0001d11e"]
REFUSED = (ValueError, NotImplementedError)
STEPS = 24


@dataclass
class Outcome:
    seed: int
    kind: str = "ok"  # ok, divergence, fault
    detail: str = ""
    steps: int = 0
    counts: Counter = field(default_factory=Counter)
    log: list[str] = field(default_factory=list)
    body: bytes = b""  # the document the sequence starts from
    before: bytes = b""  # the main part before the step that went wrong
    where: str = ""  # the step kind and the check that failed


class Divergence(Exception):
    pass


def texts(xml, body):
    return NativeStory(xml, body).text, NativeStory(xml, body, "original").text


def paragraphs(xml, body):
    return [c for c in xml.element_children(body) if tuple(xml.qname(c)) == (W, "p")]


def pick_range(rng, view, within_row=False):
    n = len(view.text)
    roll = rng.random()
    if roll < 0.25:
        p = rng.randint(0, n)
        return p, p
    if roll < 0.8 or within_row:
        s, e = rng.choice(view.rows)[:2]
        a, b = sorted((rng.randint(s, e), rng.randint(s, e)))
        return a, b
    a, b = sorted((rng.randint(0, n), rng.randint(0, n)))
    return a, b


def check_views():
    """The probe's switch for checking cached views against a fresh
    projection, or None when the probe lacks it."""
    for name in ("_text_probe", "quorvel._text_probe"):
        try:
            module = __import__(name, fromlist=["check_views"])
        except ImportError:
            continue
        return getattr(module, "check_views", None)
    return None


class Sequence:
    def __init__(self, seed, small=False, steps=STEPS, off=()):
        self.seed, self.small, self.steps = seed, small, steps
        self.rng = random.Random(seed * 7919 + 1)
        data, self.model, self.form = document(seed, small, off)
        self.off = off
        self.out = Outcome(seed, body=data)
        self.package = Package(minidocx.build(document=data))
        self.xml = self.package.xml(MAIN)
        self.body = self.xml.element_children(self.xml.root)[0]
        self.story = NativeStory(self.xml, self.body)
        self.names = 0

    def expect(self, what, got, want):
        if got != want:
            raise Divergence(f"{what}: got {got!r}, expected {want!r}")

    def verify(self):
        cur, orig = self.model.text(False), self.model.text(True)
        self.expect("story text (reused object)", self.story.text, cur)
        fresh = texts(self.xml, self.body)
        self.expect("current view", fresh[0], cur)
        self.expect("original view", fresh[1], orig)
        again = Xml(self.xml.bytes())
        reopened = texts(again, again.element_children(again.root)[0])
        self.expect("reopened (current, original)", reopened, (cur, orig))

    def step(self):
        rng, model = self.rng, self.model
        view = project(model.cells, False)
        n = len(view.text)
        roll = rng.random()
        text = rng.choice(TEXTS)
        if roll < 0.3:
            b, c = pick_range(rng, view)
            return "replace", f"s.range({b}, {c}).replace({text!r})", self.replace(b, c, text)
        if roll < 0.4 and n:
            i = rng.randrange(n)
            literal = view.text[i : i + rng.randint(1, 3)]
            b = view.text.find(literal)

            def call():
                found = self.story.find(literal)
                if found is None:
                    raise Divergence(f"find({literal!r}): got None, expected {b}")
                self.expect(f"find({literal!r})", (found.start, found.end), (b, b + len(literal)))
                return self.replace(b, b + len(literal), text, found)()

            return "find-replace", f"s.find({literal!r}).replace({text!r})", call
        if roll < 0.55:
            b, c = pick_range(rng, view)
            return (
                "tracked-replace",
                f"revisions_replace(s, s.range({b}, {c}), {text!r}, {AUTHOR!r})",
                self.tracked(b, c, text),
            )
        if roll < 0.63:
            k = rng.randrange(len(view.rows))
            s, e = view.rows[k][:2]
            offset = rng.randint(0, e - s)

            def call():
                p = paragraphs(self.xml, self.body)[k]
                split(self.xml, p, offset)

                def update():
                    observed = NativeStory(self.xml, self.body, "original").text
                    if not model.split(k, offset, observed):
                        self.out.counts["note: cut on the other side of hidden deleted text"] += 1

                return update

            return "split", f"split(x, p[{k}], {offset})", call
        if roll < 0.71 and len(view.rows) > 1:
            k = rng.randrange(len(view.rows) - 1)

            def call():
                p = paragraphs(self.xml, self.body)
                join_pair(self.xml, p[k], p[k + 1])
                return lambda: model.join(k)

            return "join", f"join_pair(x, p[{k}], p[{k + 1}])", call
        if roll < 0.77:
            accept = rng.random() < 0.5

            def call():
                revisions_apply(self.story, accept)
                return lambda: model.apply_all(accept)

            return "apply", f"revisions_apply(s, {accept})", call
        if roll < 0.83:
            b, c = pick_range(rng, view, within_row=True)
            self.names += 1
            name = f"mark{self.names}"

            def call():
                NativeBookmarks(self.story).add(self.story.range(b, c), name)
                return lambda: model.bookmark(b, c)

            return "bookmark", f"NativeBookmarks(s).add(s.range({b}, {c}), {name!r})", call
        if roll < 0.89:
            b, c = pick_range(rng, view, within_row=True)

            def call():
                links = NativeHyperlinks(self.package, self.story)
                links.add(self.story.range(b, c), "https://example.com/")
                return lambda: model.hyperlink(b, c)

            return "hyperlink", f"NativeHyperlinks(pkg, s).add(s.range({b}, {c}), url)", call
        return self.direct()

    def direct(self):
        rng, xml = self.rng, self.xml
        holders = ("body", "p", "r", "ins", "del", "hyperlink", "fldSimple", "pPr", "rPr")
        parents = [
            i
            for i in xml.element_ids()
            if xml.qname(i)[0] == W and xml.qname(i)[1] in holders and i != xml.root
        ]
        roll = rng.random()
        if roll < 0.25 and "late" not in self.off:
            ppr = [i for i in xml.element_ids() if tuple(xml.qname(i)) == (W, "pPr")]
            ppr = [i for i in ppr if tuple(xml.qname(xml.parent(i))) == (W, "p")]
            if ppr:
                node = rng.choice(ppr)
                parent = xml.parent(node)
                index = rng.randint(0, xml.child_count(parent) - 1)

                def call():
                    xml.move_node(node, parent, index)
                    return lambda: None

                return "xml-move-pPr", f"x.move_node(pPr {node}, p {parent}, {index})", call
        parent = rng.choice(parents)
        first = 1 if "late" in self.off and xml.qname(parent)[1] == "p" else 0
        count = xml.child_count(parent)
        index = rng.randint(min(first, count), count)
        if roll < 0.6:
            value = rng.choice(["\n  ", " ", "\t\n"])

            def call():
                xml.insert_text(parent, index, value)
                return lambda: None

            return "xml-space", f"x.insert_text({parent}, {index}, {value!r})", call

        def call():
            xml.insert_comment(parent, index, "c")
            return lambda: None

        return "xml-comment", f"x.insert_comment({parent}, {index}, 'c')", call

    def replace(self, b, c, text, found=None):
        def call():
            span = found if found is not None else self.story.range(b, c)
            result = span.replace(text)
            self.expect("returned range text", result.text, text)

            def update():
                observed = NativeStory(self.xml, self.body, "original").text
                if not self.model.replace(b, c, text, False, observed):
                    self.out.counts["note: new text on the other side of hidden deleted text"] += 1

            return update

        return call

    def tracked(self, b, c, text):
        def call():
            revisions_replace(self.story, self.story.range(b, c), text, AUTHOR, DATE)
            return lambda: self.model.replace(b, c, text, True)

        return call

    def fail(self, kind, number, call, what, before):
        out = self.out
        out.kind, out.before = kind, before
        out.detail = f"step {number} {call}: {what}"
        return out

    def play(self):
        out = self.out
        try:
            self.verify()
        except Divergence as error:
            out.kind, out.detail, out.where = "divergence", f"initial: {error}", "initial"
            return out
        for number in range(self.steps):
            kind, call_text, call = self.step()
            before = self.xml.bytes()
            out.log.append(call_text)
            out.steps += 1
            update = None
            try:
                update = call()
                out.counts[f"done {kind}"] += 1
            except REFUSED as error:
                message = error.args[0] if error.args else ""
                out.counts[f"refused {kind}: {message}"] += 1
                if self.xml.bytes() != before:
                    out.where = f"{kind}: refusal changed the tree"
                    return self.fail("divergence", number, call_text, out.where, before)
            except Divergence as error:
                out.where = f"{kind}: {error.args[0].split(':')[0]}"
                return self.fail("divergence", number, call_text, str(error), before)
            except BaseException as error:  # the panic exception is a BaseException
                if isinstance(error, KeyboardInterrupt):
                    raise
                out.where = f"{kind}: {type(error).__name__}: {error}"
                return self.fail("fault", number, call_text, out.where, before)
            try:
                if update is not None:
                    update()
                self.verify()
            except Divergence as error:
                out.where = f"{kind}: {error.args[0].split(':')[0]}"
                return self.fail("divergence", number, call_text, str(error), before)
            except BaseException as error:
                if isinstance(error, KeyboardInterrupt):
                    raise
                out.where = f"{kind} (reading back): {type(error).__name__}: {error}"
                return self.fail("fault", number, call_text, out.where, before)
        return out


def run(seed, small=False, steps=STEPS, off=()):
    """Plays one seeded sequence with the view check on when the probe has
    it; a divergence or fault ends the sequence."""
    switch = check_views()
    previous = switch(True) if switch else None
    try:
        return Sequence(seed, small, steps, off).play()
    finally:
        if switch:
            switch(previous)


def report(out):
    """A replayable account of one sequence: its document, its steps and
    how it ended."""
    lines = [f"seed {out.seed}: {out.kind} {out.detail}", out.body.decode()]
    lines += [f"  {number}: {call}" for number, call in enumerate(out.log)]
    return "\n".join(lines)


def main(argv):
    out = run(int(argv[1]), "--small" in argv)
    print(report(out))
    return 0 if out.kind == "ok" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
