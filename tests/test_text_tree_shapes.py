"""Edits on the tree shapes ordinary documents have: content standing before
a paragraph's w:pPr, and indentation text and XML comments between
elements. Every edit leaves the old text with the range replaced (and a
tracked edit leaves the original view as it was), both in a fresh story
over the tree and after reopening the saved bytes; an indented copy of a
document edits exactly like the compact one."""

import re
import zipfile
from pathlib import Path

import pytest

import minidocx
from helpers import R
from quorvel._core import (
    NativeHyperlinks,
    NativeStory,
    Package,
    Xml,
    join_pair,
    revision_apply,
    revision_ids,
    revisions_apply,
    revisions_replace,
    split,
)
from text_helpers import W, ids, run

MAIN = "/word/document.xml"
DATE = "2024-03-05T12:00:00Z"
FEATURES = Path(__file__).parents[1] / ".." / "shared" / "corpus-features"


def document(inner):
    return f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{inner}</w:body></w:document>'.encode()


def opened(inner):
    """A package whose main part's body holds `inner`, its tree and the
    body's story."""
    package = Package(minidocx.build(document=document(inner)))
    xml = package.xml(MAIN)
    return package, xml, NativeStory(xml, ids(xml, "w:body")[0])


def views(xml):
    """(current, original) text of the body, read from a fresh story over the
    tree and, identically, from the tree reopened from its saved bytes."""
    out = []
    for tree in (xml, Xml(xml.bytes())):
        body = ids(tree, "w:body")[0]
        out.append(tuple(NativeStory(tree, body, view).text for view in ("current", "original")))
    assert out[0] == out[1]
    return out[0]


def mark(kind, id=1):
    return f'<w:{kind} w:id="{id}" w:author="B" w:date="{DATE}"/>'


def mark_pr(kind):
    return f"<w:pPr><w:rPr>{mark(kind)}</w:rPr></w:pPr>"


# ---- the edits ----
# `run(package, xml, story)` makes the edit and returns what the call gives
# back as text (None for calls that give node ids); `model(current,
# original)` gives the views the edit must leave, from the views before it
# (the original None where an untracked edit over tracked content rewrites
# the original view too).


class Edit:
    def __init__(self, label, run, model):
        self.label, self.run, self.model = label, run, model

    def __repr__(self):
        return self.label


def replace(start, end, text):
    def model(current, original):
        new = current[:start] + text + current[end:]
        return new, new if current == original else None

    return Edit(
        f"replace({start},{end},{text!r})",
        lambda package, xml, story: story.range(start, end).replace(text).text,
        model,
    )


def tracked(start, end, text):
    def run(package, xml, story):
        revisions_replace(story, story.range(start, end), text, "Ann", DATE)

    return Edit(
        f"tracked({start},{end},{text!r})",
        run,
        lambda current, original: (current[:start] + text + current[end:], original),
    )


def split_at(paragraph, offset, at):
    """Splits paragraph number `paragraph` at `offset`, story offset `at`."""

    def run(package, xml, story):
        split(xml, ids(xml, "w:p")[paragraph], offset)

    def model(current, original):
        new = current[:at] + "\n" + current[at:]
        return new, new if current == original else None

    return Edit(f"split({paragraph},{offset})", run, model)


def join(paragraph, at):
    """Joins paragraph number `paragraph` to the next; `at` is the story
    offset of the separator between them."""

    def run(package, xml, story):
        p = ids(xml, "w:p")
        join_pair(xml, p[paragraph], p[paragraph + 1])

    def model(current, original):
        assert current[at] == "\n"
        new = current[:at] + current[at + 1 :]
        return new, new if current == original else None

    return Edit(f"join({paragraph})", run, model)


def accepting(accept):
    def run(package, xml, story):
        revisions_apply(story, accept)

    def model(current, original):
        return (current, current) if accept else (original, original)

    return Edit("accept all" if accept else "reject all", run, model)


def accept_mark_run(package, xml, story):
    (found,) = [i for i in revision_ids(story) if xml.qname(xml.parent(i)) == (W, "rPr")]
    revision_apply(xml, found, True)


def hyperlink(start, end):
    def run(package, xml, story):
        return NativeHyperlinks(package, story).add(story.range(start, end), "#a").text

    return Edit(f"hyperlink({start},{end})", run, lambda current, original: (current, original))


accept_all = accepting(True)
reject_all = accepting(False)
# Only the one paragraph-mark deletion of these documents is accepted.
accept_mark = Edit("accept mark", accept_mark_run, accept_all.model)


# ---- the shapes that misplaced text, one row each ----

GOOD_BAD = "<w:p> <w:pPr/>" + run("Good") + "</w:p><w:p>" + run("Bad") + "</w:p>"
RUNS_BEFORE = "<w:p>" + run("ab") + "<w:pPr/>" + run("cd") + "</w:p>"
LATE_PPR = "<w:p>" + run("ab") + "</w:p><w:p>" + run("cd") + "<w:pPr/>" + run("ef") + "</w:p>"
DELETED_MARK_LATE = (
    "<w:p>"
    + mark_pr("del")
    + run("ab")
    + "</w:p><w:p>"
    + run("cd")
    + "<w:pPr/>"
    + run("ef")
    + "</w:p>"
)
DELETED_MARK_AFTER_RUN = (
    "<w:p>" + run("ab") + mark_pr("del") + run("cd") + "</w:p><w:p>" + run("ef") + "</w:p>"
)

# (body, edit, returned, current text after, original text after)
SHAPES = {
    "space before pPr, range over two paragraphs": (
        GOOD_BAD,
        replace(2, 6, "odB"),
        "odB",
        "GoodBad",
        "GoodBad",
    ),
    "runs before pPr, caret line break": (
        RUNS_BEFORE,
        replace(1, 1, "X\nY"),
        "X\nY",
        "aX\nYbcd",
        "aX\nYbcd",
    ),
    "runs before pPr, range over two paragraphs": (
        RUNS_BEFORE + "<w:p>" + run("ef") + "</w:p>",
        replace(1, 6, "X"),
        "X",
        "aXf",
        "aXf",
    ),
    "runs before pPr, range over two paragraphs with a line break": (
        RUNS_BEFORE + "<w:p>" + run("ef") + "</w:p>",
        replace(3, 5, "X\nY"),
        "X\nY",
        "abcX\nYef",
        "abcX\nYef",
    ),
    "runs before pPr, tracked caret line break": (
        RUNS_BEFORE,
        tracked(1, 1, "X\nY"),
        None,
        "aX\nYbcd",
        "abcd",
    ),
    "runs before pPr, tracked line break over two paragraphs": (
        RUNS_BEFORE + "<w:p>" + run("ef") + "</w:p>",
        tracked(1, 6, "X\nY"),
        None,
        "aX\nYf",
        "abcd\nef",
    ),
    "runs before the second pPr, join_pair": (LATE_PPR, join(0, 2), None, "abcdef", "abcdef"),
    "runs before the second pPr, range over two paragraphs": (
        LATE_PPR,
        replace(1, 4, "X"),
        "X",
        "aXdef",
        "aXdef",
    ),
    "runs before the second pPr, range over two paragraphs with a line break": (
        LATE_PPR,
        replace(1, 4, "X\nY"),
        "X\nY",
        "aX\nYdef",
        "aX\nYdef",
    ),
    "runs before the second pPr, accepting all": (
        DELETED_MARK_LATE,
        accept_all,
        None,
        "abcdef",
        "abcdef",
    ),
    "runs before the second pPr, accepting the mark": (
        DELETED_MARK_LATE,
        accept_mark,
        None,
        "abcdef",
        "abcdef",
    ),
    "runs before the first pPr, accepting the mark": (
        DELETED_MARK_AFTER_RUN,
        accept_mark,
        None,
        "abcdef",
        "abcdef",
    ),
    "hyperlink over the pPr of a deleted mark": (
        DELETED_MARK_AFTER_RUN,
        hyperlink(1, 3),
        "bc",
        "abcdef",
        "abcd\nef",
    ),
}


@pytest.mark.parametrize("name", SHAPES)
def test_edit_keeps_text_order(name):
    inner, edit, returned, current, original = SHAPES[name]
    package, xml, story = opened(inner)
    before = views(xml)
    assert edit.run(package, xml, story) == returned
    assert views(xml) == (current, original) == edit.model(*before)
    assert all(xml.qname(xml.parent(p)) == (W, "p") for p in ids(xml, "w:pPr"))


def test_hyperlink_leaves_the_paragraph_properties_and_mark_in_place():
    package, xml, story = opened(DELETED_MARK_AFTER_RUN)
    first = ids(xml, "w:p")[0]
    made = NativeHyperlinks(package, story).add(story.range(1, 3), "#a").element_id
    (properties,) = ids(xml, "w:pPr")
    assert xml.parent(properties) == first
    assert [xml.qname(c)[1] for c in xml.element_children(first)] == ["r", "pPr", "hyperlink", "r"]
    assert [xml.qname(c)[1] for c in xml.element_children(made)] == ["r", "r"]
    assert ids(xml, "w:del") and xml.qname(xml.parent(ids(xml, "w:del")[0])) == (W, "rPr")


# ---- an indented copy edits like the compact one ----

KEEP_TEXT = ("<w:t>", "<w:t ", "<w:delText", "<w:instrText")
TAG = re.compile(r"<[^>]+>")


def indented(compact, comment=False):
    """`compact` with a line break and indentation between every two tags
    that have nothing between them (never inside a text element); with
    `comment`, also an XML comment in front of every paragraph and at the
    start of every paragraph's properties."""
    out, depth, previous = [], 0, None
    for match in TAG.finditer(compact):
        tag = match.group()
        closing, empty = tag.startswith("</"), tag.endswith("/>")
        if closing:
            depth -= 1
        if previous is not None:
            before = previous.group()
            inside_text = before.startswith(KEEP_TEXT) and not before.endswith("/>")
            if match.start() == previous.end() and not inside_text:
                out.append("\n" + "  " * depth)
                if comment and (tag == "<w:p>" or before == "<w:pPr>"):
                    out.append("<!-- note -->\n" + "  " * depth)
            else:
                out.append(compact[previous.end() : match.start()])
        out.append(tag)
        if not closing and not empty:
            depth += 1
        previous = match
    return "".join(out)


DOCUMENTS = {
    # "Good day\nBad\nend"
    "properties": (
        '<w:p><w:pPr><w:jc w:val="center"/></w:pPr>'
        + run("Good", "<w:rPr><w:b/></w:rPr>")
        + run(" day")
        + "</w:p><w:p><w:pPr><w:ind/></w:pPr>"
        + run("Bad")
        + "</w:p><w:p>"
        + run("end")
        + "</w:p>"
    ),
    # current "abcdef\ngh", original "ab\ncdef\ngh"; a bookmark around "ef"
    "marks and bookmarks": (
        "<w:p>"
        + mark_pr("del")
        + run("ab")
        + '</w:p><w:p><w:pPr><w:jc w:val="left"/></w:pPr>'
        + run("cd")
        + '<w:bookmarkStart w:id="0" w:name="m"/>'
        + run("ef")
        + '<w:bookmarkEnd w:id="0"/></w:p><w:p>'
        + run("gh")
        + "</w:p>"
    ),
    # "cell\nafter\nlast"
    "table": (
        "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr/><w:p>"
        + run("cell")
        + "</w:p></w:tc></w:tr></w:tbl><w:p><w:pPr><w:ind/></w:pPr>"
        + run("after")
        + "</w:p><w:p>"
        + run("last")
        + "</w:p>"
    ),
}

# Offsets are the compact story's (the same in every copy).
EDITS = {
    "properties": [
        replace(2, 6, "odB"),
        replace(2, 11, "odB"),
        replace(5, 11, ""),
        replace(9, 9, "\n"),
        replace(0, 12, "X\nY\n"),
        replace(4, 13, "\n"),
        replace(2, 3, "Q"),
        tracked(2, 10, "X"),
        tracked(5, 5, "1\n2"),
        tracked(6, 11, "Z\n"),
        split_at(0, 4, 4),
        split_at(1, 0, 9),
        join(0, 8),
        join(1, 12),
        hyperlink(1, 6),
    ],
    "marks and bookmarks": [
        replace(3, 8, "X"),
        replace(4, 4, "\n"),
        replace(5, 9, "Y\n"),
        tracked(3, 5, "Z\n"),
        tracked(5, 8, "W"),
        split_at(1, 2, 4),
        join(1, 6),
        accept_all,
        reject_all,
        accept_mark,
        hyperlink(2, 4),
    ],
    "table": [
        replace(7, 13, "X"),
        replace(2, 2, "\n"),
        replace(6, 8, "Y\n"),
        tracked(7, 13, "Z"),
        split_at(1, 3, 8),
        join(1, 10),
        hyperlink(5, 9),
    ],
}

CASES = [(name, edit) for name in EDITS for edit in EDITS[name]]


def compacted(data):
    """Serialised XML without comments and indentation text, an element
    left empty by their removal written as an empty-element tag."""
    data = re.sub(rb">\s+<", b"><", re.sub(rb"<!--.*?-->", b"", data))
    return re.sub(rb"<([\w:]+)([^<>]*)></\1>", rb"<\1\2/>", data)


def outcome(inner, edit):
    """What the edit returns, the views it leaves and the saved tree with
    indentation and comments taken out, or its refusal."""
    package, xml, story = opened(inner)
    try:
        returned = edit.run(package, xml, story)
    except (ValueError, NotImplementedError) as error:
        return type(error).__name__, str(error)
    return returned, views(xml), compacted(xml.bytes())


@pytest.mark.parametrize("name, edit", CASES, ids=[f"{name}: {edit.label}" for name, edit in CASES])
def test_indented_copies_edit_like_the_compact_one(name, edit):
    compact = DOCUMENTS[name]
    before = views(Xml(document(compact)))
    expected = outcome(compact, edit)
    assert len(expected) == 3, expected  # every edit here is admitted
    current, original = edit.model(*before)
    assert expected[1][0] == current and original in (None, expected[1][1])
    for comment in (False, True):
        copy = indented(compact, comment)
        assert copy != compact and ("<!--" in copy) == comment
        assert views(Xml(document(copy))) == before
        assert outcome(copy, edit) == expected


# ---- indented feature documents ----


def indented_main_part(path):
    """Whether the document's main part puts indentation text inside a
    paragraph, between its start tag and its first child."""
    try:
        with zipfile.ZipFile(path) as archive:
            data = archive.read("word/document.xml")
    except (zipfile.BadZipFile, KeyError):
        return False
    return re.search(rb"<w:p[ >][^<]*>\s+<", data) is not None


INDENTED = [path for path in sorted(FEATURES.glob("*.docx")) if indented_main_part(path)]


@pytest.mark.parametrize("path", INDENTED, ids=lambda p: p.name)
def test_multi_paragraph_replace_on_feature_corpus_documents(path):
    """Around every paragraph separator of the body (at most 40 edits), a
    range over both paragraphs' text, or over the separator alone, is
    replaced by one line or by two."""
    package = Package(path.read_bytes())
    xml = package.xml(MAIN)
    body = ids(xml, "w:body")[0]
    done = 0
    at = 0
    while done < 40:
        text = NativeStory(xml, body).text
        at = text.find("\n", at)
        if at < 0:
            break
        replaced = "<X>" if done % 2 else "<X\nY>"
        for start, end in ((max(0, at - 2), min(len(text), at + 3)), (at, at + 1)):
            try:
                NativeStory(xml, body).range(start, end).replace(replaced)
            except (ValueError, NotImplementedError):
                continue
            assert views(xml)[0] == text[:start] + replaced + text[end:]
            done += 1
            at = start + len(replaced)
            break
        else:
            at += 1
    if done == 0:
        pytest.skip("no separator the text model edits across")
