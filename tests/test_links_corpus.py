"""Real documents: every bookmark and hyperlink of every story lists with
its name or target as the standard library's XML parser and zipfile read
them, and every table of every story reads cell by cell and either passes
the grid model or is refused with one of its messages, leaving the tree
as it was. The documents refused on the way are pinned in
corpus_outcomes.json."""

import posixpath
import zipfile
from xml.etree import ElementTree

import pytest

import quorvel._core as core
from corpus_outcomes import Stop, pinned, refusal
from helpers import CORPUS, RELS_NS, R
from helpers import FEATURES as FEATURE_FOLDER
from text_helpers import W

FEATURES = sorted(FEATURE_FOLDER.glob("*.docx"))
DOCUMENTS = sorted(CORPUS.glob("*.docx")) + FEATURES
LINKED = [
    p
    for p in FEATURES
    if p.name.split("--")[0] in ("hyperlink", "hyperlink-for-splitpara", "bookmark", "field")
]
TABLES = [p for p in FEATURES if p.name.startswith("table")]
Q = "{" + W + "}"
HYPERLINK_TYPES = (
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink",
)
GRID_REFUSALS = {
    "Table needs one grid and at least one row",
    "Unsupported table grid",
    "Table contains unsupported structural children",
    "Only rectangular tables are supported",
    "Merged or offset cells require explicit grid editing",
    "Revised tables require explicit acceptance/rejection first",
}
FAR = 10**9


def opened(path):
    try:
        return core.Package(path.read_bytes())
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error


def word_stories(package):
    try:
        found = core.package_stories(package)
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error
    return [(part, element) for part, element in found if part.xml.qname(element)[0] == W]


def elements(xml, root, local):
    stack, out = [root], []
    while stack:
        node = stack.pop()
        if tuple(xml.qname(node)) == (W, local):
            out.append(node)
        stack.extend(reversed(xml.element_children(node)))
    return out


def expected_links(path, main):
    """(target or None) of every w:hyperlink of the main part, and the names
    of its visible bookmark starts, read with zipfile and ElementTree."""
    with zipfile.ZipFile(path) as archive:
        tree = ElementTree.fromstring(archive.read(main.lstrip("/")))
        folder, name = posixpath.split(main.lstrip("/"))
        rels_name = posixpath.join(folder, "_rels", name + ".rels")
        rels = {}
        if rels_name in archive.namelist():
            for r in ElementTree.fromstring(archive.read(rels_name)).iter(
                "{" + RELS_NS + "}Relationship"
            ):
                rels[r.get("Id")] = r.attrib
    targets = []
    for h in tree.iter(Q + "hyperlink"):
        rid = h.get("{" + R + "}id")
        if rid is not None:
            rel = rels[rid]
            assert rel["Type"] in HYPERLINK_TYPES
            targets.append(
                rel["Target"]
                if rel.get("TargetMode") == "External"
                else ("internal", rel["Target"])
            )
        else:
            anchor = h.get(Q + "anchor")
            targets.append(None if anchor is None else "#" + anchor)
    parents = {child: parent for parent in tree.iter() for child in parent}

    def deleted(node):
        while node in parents:
            node = parents[node]
            if node.tag == Q + "del":
                return True
        return False

    names = [b.get(Q + "name") for b in tree.iter(Q + "bookmarkStart") if not deleted(b)]
    return targets, names


@pytest.mark.parametrize("path", LINKED, ids=lambda p: p.name)
@pinned("links: hyperlinks and bookmarks as listed in the part")
def test_feature_documents_list_hyperlinks_and_bookmarks(path):
    package = opened(path)
    main = package.main_part
    xml = package.xml(main)
    body = elements(xml, xml.root, "body")[0]
    story = core.NativeStory(xml, body)
    targets, names = expected_links(path, main)
    links = core.NativeHyperlinks(package, story).items()
    assert len(links) == len(targets)
    for link, expected in zip(links, targets, strict=True):
        if isinstance(expected, tuple):
            resolved = package.relationship_target(main, expected[1].split("#")[0])
            assert link.target.split("#")[0] == resolved
        else:
            assert link.target == expected
        assert isinstance(link.text, str)
    bookmarks = core.NativeBookmarks(story).items()
    assert [b.name for b in bookmarks] == names
    for b in bookmarks:
        assert isinstance(b.id, int)
    if path.name.startswith("hyperlink") and not path.name.endswith("in-shapes.docx"):
        assert links, "a hyperlink document lists its hyperlinks"
    if path.name.startswith("bookmark"):
        assert bookmarks


def check_bookmark(bookmark):
    try:
        span = bookmark.range
    except ValueError as refusal:
        assert str(refusal) in {
            "Bookmark end is missing from this story",
            "Ambiguous bookmark end",
            "Ambiguous bookmark ID",
            "Invalid bookmark ID",
            "Marker is outside the projected story",
            "Range positions are outside the story",
        }
        return
    assert span.text == span.story.text[span.start : span.end]


def check_table(xml, node):
    table = core.Table(xml, node)
    rows = table.rows
    for i in range(len(rows)):
        assert table.cells(i) == table.cells(i - len(rows))
        for c in table.cells(i):
            assert isinstance(core.NativeStory(xml, c).text, str)
    before = xml.revision
    # An index far out of range shows the grid model's verdict and changes nothing.
    try:
        table.delete_row(FAR)
    except NotImplementedError as refusal:
        assert str(refusal) in GRID_REFUSALS
        verdict = "refused"
    except ValueError as refusal:
        assert str(refusal) == "Delete the table element to remove its last row"
        verdict = "plain"
    except IndexError as refusal:
        assert str(refusal) == str(FAR)
        verdict = "plain"
    assert xml.revision == before
    return verdict


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: f"{p.parent.name}/{p.name}")
@pinned("links: every story's links and tables")
def test_every_story_lists_links_and_every_table_reads(path):
    package = opened(path)
    verdicts = []
    for part, element in word_stories(package):
        xml = part.xml
        story = core.NativeStory(xml, element)
        for bookmark in core.NativeBookmarks(story).items():
            check_bookmark(bookmark)
        for link in core.NativeHyperlinks(package, story).items():
            try:
                assert link.target is None or isinstance(link.target, str)
            except (KeyError, ValueError) as refusal:
                assert str(refusal).strip("'") in {
                    "Hyperlink relationship is missing",
                    "Hyperlink ID references a different relationship type",
                }
        for node in elements(xml, element, "tbl"):
            verdicts.append(check_table(xml, node))
    if path in TABLES:
        assert verdicts


def test_table_features_include_plain_and_refused_tables():
    verdicts = []
    for path in TABLES:
        package = core.Package(path.read_bytes())
        xml = package.xml(package.main_part)
        verdicts += [check_table(xml, node) for node in elements(xml, xml.root, "tbl")]
    assert "plain" in verdicts and "refused" in verdicts
