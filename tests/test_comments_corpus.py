"""Comments of real documents: every corpus document with a comments part
lists its comments with the count, ids, authors, text, replies and
resolution that an independent read of its comment parts finds; reading
changes no byte; and a package saved after adding comments opens in
python-docx with the comments it supports."""

from __future__ import annotations

import io
import posixpath
import xml.etree.ElementTree as ET
import zipfile

import pytest

from helpers import CORPUS, FEATURES
from quorvel._core import NativeComments, Package
from test_comments import BODY, docx, span

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
W15 = "http://schemas.microsoft.com/office/word/2012/wordml"
PR = "http://schemas.openxmlformats.org/package/2006/relationships"
OPAQUE = {f"{{{W}}}{n}" for n in ("del", "moveFrom", "drawing", "pict", "object", "txbxContent")}
SKIPPED = {"\n", "\t", "\x0b", "\ufffc"}
# Why a stored comment can have no range: its anchors are not one complete
# set in the main document, or lie where the main story projects no text.
RANGE_REFUSALS = {
    "Reply needs one complete anchor in the main story",
    "Marker is outside the projected story",
    "Expected a zero-width Word marker in this story",
    "Range positions are outside the story",
}


def target(archive, source, suffix):
    """The part that `source` relates to by a type ending in `suffix`."""
    folder, name = posixpath.split(source)
    rels = posixpath.join(folder, "_rels", name + ".rels")
    if rels not in archive.namelist():
        return None
    for rel in ET.fromstring(archive.read(rels)).iter(f"{{{PR}}}Relationship"):
        if rel.get("Type", "").endswith(suffix) and rel.get("TargetMode") != "External":
            found = rel.get("Target")
            return found.lstrip("/") if found.startswith("/") else posixpath.join(folder, found)
    return None


def words(element):
    """The w:t text below `element`, outside deleted and opaque content."""
    out, stack = [], [element]
    while stack:
        node = stack.pop()
        if node.tag in OPAQUE:
            continue
        if node.tag == f"{{{W}}}t":
            out.append(node.text or "")
        stack.extend(reversed(list(node)))
    return "".join(out)


def independent(data):
    """Per comment: id, author, text, paragraph id of its last paragraph;
    and the commentsExtended records by upper-cased paragraph id."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        main = target(archive, "", "/officeDocument")
        part = target(archive, main, "/comments")
        if part is None:
            return None, {}
        comments = []
        for c in ET.fromstring(archive.read(part)).findall(f"{{{W}}}comment"):
            paragraphs = list(c.iter(f"{{{W}}}p"))
            para = paragraphs[-1].get(f"{{{W14}}}paraId") if paragraphs else None
            comments.append((int(c.get(f"{{{W}}}id")), c.get(f"{{{W}}}author"), words(c), para))
        records = {}
        ex = target(archive, main, "/commentsExtended")
        if ex:
            root = ET.fromstring(archive.read(ex))
            if root.tag != f"{{{W15}}}commentsEx":
                return comments, None
            for r in root:
                key = (r.get(f"{{{W15}}}paraId") or "").upper()
                records[key] = (r.get(f"{{{W15}}}paraIdParent"), r.get(f"{{{W15}}}done"))
        return comments, records


def documents():
    corpus = sorted(CORPUS.glob("*.docx"))
    features = sorted(FEATURES.glob("*comment*.docx"))
    return [p for p in corpus + features if b"comments" in p.read_bytes() or "comment" in p.name]


def readable(path):
    try:
        data = path.read_bytes()
        return data, Package(data)
    except (ValueError, NotImplementedError, KeyError, OSError):
        return None, None


CASES = [p for p in documents() if readable(p)[1] is not None]


def test_the_corpus_has_comment_documents():
    names = {p.name for p in CASES}
    assert sum(n.startswith("comments-sample-15-12-01--") for n in names) >= 60
    assert {"tablecomments--crosstablecomment.docx", "libreoffice6-comment.docx"} <= names


@pytest.mark.parametrize("path", CASES, ids=lambda p: p.name)
def test_comments_list_as_stored(path):
    data, package = readable(path)
    expected, records = independent(data)
    items = NativeComments(package).items()
    if expected is None:
        assert items == []
        assert package.bytes() == data
        return
    assert len(items) == len(expected)
    if records is None:
        # The Office 15 prerelease namespace: the part catalogue does not
        # take the part as a commentsExtended part, so thread reads refuse.
        for item in items:
            with pytest.raises(
                ValueError, match="^Unexpected WordprocessingCommentsExPart part structure$"
            ):
                _ = item.resolved
        records = {}
        threads = False
    else:
        threads = True
    by_para = {}
    for item, (ident, author, text, para) in zip(items, expected, strict=True):
        assert item.id == ident
        assert item.author == author
        assert "".join(ch for ch in item.text if ch not in SKIPPED) == text
        if para:
            by_para[para.upper()] = ident
    for item, (_, _, _, para) in zip(items, expected, strict=True):
        if not threads:
            break
        record = records.get((para or "").upper()) if para else None
        parent, done = record if record else (None, None)
        assert item.resolved == (done in ("1", "on", "true"))
        if parent is None:
            assert item.parent is None
        else:
            assert item.parent.id == by_para[parent.upper()]
        children = sorted(
            by_para[k]
            for k, (p, _) in records.items()
            if p and para and p.upper() == para.upper() and k in by_para
        )
        assert sorted(r.id for r in item.replies) == children
    # The other read-only calls; a comment whose anchors are not one
    # complete set in the main document has no range.
    ids = [ident for ident, *_ in expected]
    for item in items:
        if ids.count(item.id) == 1:
            assert NativeComments(package).get(item.id).author == item.author
        else:
            with pytest.raises(ValueError, match="^Ambiguous comment ID$"):
                NativeComments(package).get(item.id)
        try:
            assert isinstance(item.range.text, str)
        except (NotImplementedError, ValueError) as refused:
            assert refused.args[0] in RANGE_REFUSALS
    # Only read: the package comes back byte for byte.
    assert package.bytes() == data


def test_threads_of_the_corpus_are_found():
    """Replies are really checked above: the documents whose
    commentsExtended part uses the final Word 2012 namespace hold threads.
    The other Word 2013 samples use the Office 15 prerelease namespace."""
    replies, prerelease = 0, 0
    for path in CASES:
        data, package = readable(path)
        _, records = independent(data)
        items = NativeComments(package).items()
        if records is None:
            prerelease += 1
            continue
        replies += sum(1 for c in items if c.parent is not None)
    assert replies >= 6
    assert prerelease >= 50


def test_python_docx_reads_the_comments_we_add(tmp_path):
    docx_module = pytest.importorskip("docx")
    body = BODY + "<w:p><w:r><w:t>Second paragraph here</w:t></w:r></w:p>"
    package = Package(docx(body))
    comments = NativeComments(package)
    comments.add(span(package, "brown"), "first note", "Ann", "AN", "2024-05-01T10:00:00Z")
    head = comments.add(span(package, "Second"), "line one\nline two", "Bob")
    head.reply("a reply", "Cy")
    path = tmp_path / "commented.docx"
    package.save(str(path))
    document = docx_module.Document(str(path))
    seen = [(c.comment_id, c.author, c.initials, c.text) for c in document.comments]
    assert seen == [
        (0, "Ann", "AN", "first note"),
        (1, "Bob", "", "line one\nline two"),
        (2, "Cy", "", "a reply"),
    ]


def test_comments_added_to_a_real_document_survive_a_round_trip():
    path = FEATURES / "comments-sample-15-12-01--comment001.docx"
    package = Package(path.read_bytes())
    before = len(NativeComments(package).items())
    main = package.xml(package.main_part)
    from quorvel._core import NativeStory

    story = NativeStory(main, main.root)
    text = story.text
    word = next(w for w in text.split() if len(w) > 3)
    made = NativeComments(package).add(story.find(word), "added", "Ann")
    made.reply("answered", "Bob").resolve()
    again = Package(package.bytes())
    items = NativeComments(again).items()
    assert len(items) == before + 2
    added, answer = items[-2:]
    assert (added.text, answer.text, answer.parent.id, answer.resolved) == (
        "added",
        "answered",
        added.id,
        True,
    )
    assert added.range.text == word
