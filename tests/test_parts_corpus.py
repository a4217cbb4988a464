"""Real documents: styles, numbering instances, core properties and settings
read from every corpus document that opens, leaving the package byte for
byte as it was; and the notes, numbering instances and styles of the
feature documents listed as stored, checked against a read of the parts
with zipfile and ElementTree. The documents refused when opened are pinned
in corpus_outcomes.json."""

import posixpath
import zipfile
from xml.etree import ElementTree

import pytest

import quorvel._core as core
from corpus_outcomes import Stop, pinned, refusal
from helpers import CORPUS as CORPUS_FOLDER
from helpers import FEATURES as FEATURES_FOLDER

CORPUS = sorted(CORPUS_FOLDER.glob("*.docx"))
FEATURES = sorted(
    p
    for p in FEATURES_FOLDER.glob("*.docx")
    if p.name.split("--")[0] in {"footnote-endnote", "numbering", "bullet", "style"}
)

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"


def opened(path):
    try:
        return core.Package(path.read_bytes())
    except (ValueError, NotImplementedError, KeyError, OSError) as error:
        raise Stop(refusal(error)) from error


@pytest.mark.parametrize("path", CORPUS, ids=[p.name for p in CORPUS])
@pinned("parts: reads leave the package unchanged")
def test_reads_leave_package_unchanged(path):
    data = path.read_bytes()
    package = opened(path)
    styles = core.style_items(package)
    for style in styles:
        _ = (style.id, style.kind)
    for instance in core.numbering_items(package):
        _ = instance.node_id
    props = core.NativeProperties(package)
    for name in props.keys():
        props.get(name)
    core.NativeSettings(package).keys()
    assert package.bytes() == data


def related(archive, source, kind):
    """The part name `source` reaches by a relationship of type REL + kind."""
    folder, _, file = source.rpartition("/")
    rels_name = f"{folder}/_rels/{file}.rels".lstrip("/")
    if rels_name not in archive.namelist():
        return None
    for r in ElementTree.fromstring(archive.read(rels_name)).iter(f"{RELS}Relationship"):
        if r.get("Type") == REL + kind and r.get("TargetMode", "Internal") == "Internal":
            target = r.get("Target")
            return posixpath.normpath(
                target if target.startswith("/") else posixpath.join(folder, target)
            ).lstrip("/")
    return None


def main_part(archive):
    for r in ElementTree.fromstring(archive.read("_rels/.rels")).iter(f"{RELS}Relationship"):
        if r.get("Type") == REL + "officeDocument":
            return "/" + r.get("Target").lstrip("/")
    raise AssertionError("no main part")


def stored(archive, kind):
    main = main_part(archive)
    name = related(archive, main, kind)
    return ElementTree.fromstring(archive.read(name)) if name else None


@pytest.mark.parametrize("path", FEATURES, ids=[p.name for p in FEATURES])
def test_feature_documents_list_as_stored(path):
    package = core.Package(path.read_bytes())
    archive = zipfile.ZipFile(path)

    styles = stored(archive, "styles")
    expected = (
        []
        if styles is None
        else [
            (
                s.get(f"{W}styleId"),
                s.get(f"{W}type", "paragraph"),
                next((n.get(f"{W}val") for n in s.findall(f"{W}name")), None),
            )
            for s in styles.findall(f"{W}style")
        ]
    )
    assert [(s.id, s.kind, s.name) for s in core.style_items(package)] == expected
    for style_id, kind, _ in expected:
        assert core.style_get(package, style_id).kind == kind

    numbering = stored(archive, "numbering")
    expected = (
        [] if numbering is None else [int(n.get(f"{W}numId")) for n in numbering.findall(f"{W}num")]
    )
    assert [i.id for i in core.numbering_items(package)] == expected
    for num_id in expected:
        instance = core.numbering_get(package, num_id)
        tree = instance.xml
        abstract_id = int(
            numbering.find(f"{W}num[@{W}numId='{num_id}']/{W}abstractNumId").get(f"{W}val")
        )
        assert tree.attribute(instance.definition, W[1:-1], "abstractNumId") == str(abstract_id)

    footnotes = stored(archive, "footnotes")
    expected = (
        []
        if footnotes is None
        else [
            int(n.get(f"{W}id"))
            for n in footnotes.findall(f"{W}footnote")
            if n.get(f"{W}type", "normal") == "normal"
        ]
    )
    notes = core.NativeFootnotes(package).items()
    assert [n.id for n in notes] == expected
    for note in notes:
        assert core.NativeFootnotes(package).get(note.id).element_id == note.element_id


@pytest.mark.parametrize("path", CORPUS, ids=[p.name for p in CORPUS])
@pinned("parts: core properties as stored")
def test_core_properties_as_stored(path):
    package = opened(path)
    archive = zipfile.ZipFile(path)
    target = None
    for r in ElementTree.fromstring(archive.read("_rels/.rels")).iter(f"{RELS}Relationship"):
        if r.get("Type") == CORE_TYPE:
            target = r.get("Target").lstrip("/")
    props = core.NativeProperties(package)
    if target is None:
        assert props.keys() == []
        return
    known = {
        "title",
        "subject",
        "creator",
        "language",
        "identifier",
        "description",
        "created",
        "modified",
        "version",
        "keywords",
        "category",
        "revision",
        "contentType",
        "lastPrinted",
        "contentStatus",
        "lastModifiedBy",
    }
    root = ElementTree.fromstring(archive.read(target))
    names = [c.tag.rpartition("}")[2] for c in root if c.tag.rpartition("}")[2] in known]
    assert props.keys() == names
    for child in root:
        local = child.tag.rpartition("}")[2]
        if local in known and names.count(local) == 1:
            assert props.get(local) == (child.text or "") + "".join(c.tail or "" for c in child)
