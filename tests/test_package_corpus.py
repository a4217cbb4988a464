"""Real documents: each file of the corpus (data/corpus) either opens and, untouched,
comes back byte for byte with every part reading as zipfile reads it, or is
refused with the message of the check it fails. The expectations come from
the manifest's classification and from inspecting the files with zipfile and
ElementTree, never from this module's output."""

import io
import struct
import zipfile
import zlib
from xml.etree import ElementTree

import pytest

import quorvel._core as core
from helpers import CORPUS, CT_NS, MAIN_TYPE, OFFICE, RELS_NS, STRICT_OFFICE

MANIFEST = CORPUS / "MANIFEST.md"

OFFICE_TYPES = {OFFICE, STRICT_OFFICE}
# ElementTree's {uri} form.
CT_TAG = "{" + CT_NS + "}"
RELS_TAG = "{" + RELS_NS + "}"


def manifest_rows():
    """File name -> (features, zip column) from the manifest's file table."""
    rows = {}
    for line in MANIFEST.read_text().splitlines():
        cells = [c.strip() for c in line.split("|")]
        if len(cells) > 7 and cells[1].isdigit():
            rows[cells[2]] = (cells[6], cells[7])
    return rows


def structural_refusal(data):
    """The archive-level refusal of a file zipfile cannot open, worked out
    from the raw bytes."""
    if data[:4] == b"\xd0\xcf\x11\xe0":
        return "Encrypted/compound Office packages are unsupported"
    n = len(data)
    end = None
    for step in range(65536):
        p = n - 22 - step
        if p < 0:
            break
        if (
            data[p : p + 4] == b"PK\x05\x06"
            and struct.unpack_from("<H", data, p + 20)[0] == n - p - 22
        ):
            end = p
            break
    if end is None:
        return "Missing or malformed ZIP end-of-central-directory record"
    _, disk, cdisk, disk_entries, total, size, offset, _ = struct.unpack_from(
        "<IHHHHIIH", data, end
    )
    if offset + size != end:
        return "Invalid ZIP central-directory bounds"
    return None


def main_part_refusal(z):
    """Whether the package's main part is a DOCX main document, from its
    relationships and content types."""
    rels = ElementTree.fromstring(z.read("_rels/.rels"))
    office = [r for r in rels.iter(RELS_TAG + "Relationship") if r.get("Type") in OFFICE_TYPES]
    if len(office) != 1 or office[0].get("TargetMode", "Internal") != "Internal":
        return "DOCX needs exactly one internal officeDocument package relationship"
    target = "/" + office[0].get("Target").lstrip("/")
    types = ElementTree.fromstring(z.read("[Content_Types].xml"))
    override = {
        o.get("PartName").lower(): o.get("ContentType") for o in types.iter(CT_TAG + "Override")
    }
    default = {
        d.get("Extension").lower(): d.get("ContentType") for d in types.iter(CT_TAG + "Default")
    }
    content_type = override.get(target.lower(), default.get(target.rsplit(".", 1)[-1].lower()))
    if content_type != MAIN_TYPE:
        return "The officeDocument part is not a DOCX document main part"
    return None


def damaged_entries(z):
    bad = set()
    for info in z.infolist():
        if info.is_dir():
            continue
        try:
            z.read(info.filename)
        except zipfile.BadZipFile:
            bad.add(info.filename)
    return bad


def expectation(path, rows):
    data = path.read_bytes()
    features, zip_column = rows[path.name]
    if not zip_column.startswith("yes"):
        refusal = structural_refusal(data)
        assert refusal is not None, (
            f"{path.name}: unreadable by zipfile but no structural refusal found"
        )
        return data, refusal, set()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        bad = damaged_entries(z)
        assert bool(bad) == ("CRC error" in zip_column), path.name
        return data, main_part_refusal(z), bad


def corpus_files():
    return sorted(CORPUS.glob("*.docx"))


@pytest.fixture(scope="module")
def rows():
    return manifest_rows()


def test_manifest_lists_every_file(rows):
    assert sorted(rows) == [p.name for p in corpus_files()]


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: p.name)
def test_corpus_document(path, rows):
    data, refusal, damaged = expectation(path, rows)
    if path.name.startswith(("refusal-", "encrypted-")) or "ole2-container" in rows[path.name][0]:
        assert refusal is not None, f"{path.name} is classified as a refusal"
    if refusal is not None:
        with pytest.raises(ValueError) as caught:
            core.Package(data)
        assert caught.value.args[0] == refusal
        return

    package = core.Package(data)
    assert package.bytes() == data
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        files = {i.filename: i for i in z.infolist() if not i.is_dir()}
        assert sorted(n[1:] for n in package.part_names()) == sorted(files)
        for name, info in files.items():
            if name in damaged:
                with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: "):
                    package.read_part("/" + name)
                continue
            content = package.read_part("/" + name)
            assert len(content) == info.file_size and zlib.crc32(content) == info.CRC, name
            assert content == z.read(name)
    signed = "digital-signature" in rows[path.name][0]
    try:
        package.add_relationship("/", "urn:test:x", "http://example.com", "External")
    except ValueError as e:
        assert signed and str(e).startswith("Signed packages are read-only"), str(e)
    else:
        assert not signed
        if damaged:
            # Every copied entry is verified first: a damaged one stops the write.
            with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: "):
                package.bytes()
            return
        # An edited package still opens and keeps every other part.
        out_bytes = package.bytes()
        out = core.Package(out_bytes)
        assert out.relationships("/")[-1]["type"] == "urn:test:x"
        with zipfile.ZipFile(io.BytesIO(out_bytes)) as z:
            assert z.testzip() is None
            assert sorted(i.filename for i in z.infolist() if not i.is_dir()) == sorted(files)
