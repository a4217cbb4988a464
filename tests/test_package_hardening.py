"""Hostile and oversized package input: entry sizes that the data does not
back, part names the archive cannot hold, and metadata parts read without
a general tree (every refusal keeps its message)."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import zlib
from pathlib import Path

import pytest

import minidocx
import zipcraft
from minidocx import REL
from quorvel._core import Package

SIZE_MESSAGE = "ZIP payload size does not match the bounded index"
NAME_MESSAGE = "OPC part name exceeds the 65,535-byte ZIP name limit"
MAX_ENTRY = 268_435_456  # the largest uncompressed size an entry may declare
TESTS = Path(__file__).resolve().parent


def run_child(code: str) -> str:
    """Runs `code` in a fresh interpreter (same module, test helpers on its
    path); returns its standard output."""
    prelude = f"import sys\nsys.path.insert(0, {str(TESTS)!r})\n"
    done = subprocess.run(
        [sys.executable, "-P", "-c", prelude + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        check=True,
    )
    return done.stdout


# ---- declared sizes ----------------------------------------------------------


@pytest.mark.parametrize("method", [8, 0], ids=["deflated", "stored"])
def test_declared_size_is_refused_without_reserving_it(method):
    # A 1 KB package whose entry claims 256 MiB and holds 10 bytes: the read
    # is refused, and memory follows the 10 bytes, not the header.
    script = f"""
        import resource
        import zipcraft
        from quorvel._core import Package
        big = zipcraft.Entry("word/media/big.bin", b"0123456789", method={method},
                             uncompressed_size={MAX_ENTRY})
        data = zipcraft.docx([big])
        assert len(data) < 2048
        package = Package(data)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            package.read_part("/word/media/big.bin")
        except ValueError as error:
            message = str(error)
        else:
            message = "read"
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(message)
        print(after - before)
    """
    message, growth_kib = run_child(script).splitlines()
    assert message == SIZE_MESSAGE
    assert int(growth_kib) < 16 * 1024  # a generous bound; the header asked for 256 MiB


def test_declared_size_refused_on_save_too():
    big = zipcraft.Entry("word/media/big.bin", b"0123456789", uncompressed_size=MAX_ENTRY)
    package = Package(zipcraft.docx([big]))
    package.add_part("/word/new.xml", "application/xml", b"<a/>")
    with pytest.raises(ValueError, match=SIZE_MESSAGE):
        package.bytes()


@pytest.mark.parametrize(
    "data",
    [bytes(8_000_000), b"ab" * 3_000_000, bytes(range(256)) * 20_000],
    ids=["zeros", "pairs", "bytes"],
)
def test_highly_compressed_entries_still_read(data):
    # The buffer bound follows DEFLATE's greatest expansion, so an entry near
    # it (8 MB of zeros compress about 1,000 to 1) is read whole.
    for level in (1, 9):
        packer = zlib.compressobj(level, zlib.DEFLATED, -15)
        raw = packer.compress(data) + packer.flush()
        entry = zipcraft.Entry("word/media/blob.bin", data, raw=raw)
        package = Package(zipcraft.docx([entry]))
        assert package.read_part("/word/media/blob.bin") == data


@pytest.mark.parametrize("method", [8, 0], ids=["deflated", "stored"])
@pytest.mark.parametrize("delta", [-1, 1])
def test_entry_size_off_by_one_is_refused(method, delta):
    entry = zipcraft.Entry(
        "word/media/a.bin", b"x" * 1000, method=method, uncompressed_size=1000 + delta
    )
    package = Package(zipcraft.docx([entry]))
    with pytest.raises(ValueError, match=SIZE_MESSAGE):
        package.read_part("/word/media/a.bin")


# ---- verified entries -----------------------------------------------------------
# Writing verifies every unchanged entry once per package (size and CRC-32)
# and remembers it; a damaged entry is never remembered.


def test_damaged_entry_is_refused_on_every_write():
    bad = zipcraft.Entry("word/bad.xml", b"<bad/>", crc=zlib.crc32(b"<bad/>") ^ 1)
    package = Package(zipcraft.docx([bad]))
    package.add_part("/word/a.xml", "application/xml", b"<a/>")
    for _ in range(2):
        with pytest.raises(
            ValueError, match="^Invalid or unsupported ZIP archive: invalid checksum"
        ):
            package.bytes()
    with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: invalid checksum"):
        package.read_part("/word/bad.xml")
    with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: invalid checksum"):
        package.bytes()


def test_writing_again_gives_the_same_archive_as_a_fresh_package():
    extra = [zipcraft.Entry(f"word/media/p{i}.bin", bytes([i]) * 5000) for i in range(4)]
    extra.append(zipcraft.Entry("word/stored.xml", b"<s/>", method=0))
    data = zipcraft.docx(extra)

    def edited(package, text):
        xml = package.xml("/word/document.xml")
        node = xml.root
        for _ in ("body", "p", "r", "t"):
            node = xml.element_children(node)[0]
        xml.set_text(node, text)

    package = Package(data)
    package.read_part("/word/media/p1.bin")  # verified by a read
    edited(package, "one")
    first = package.bytes()
    edited(package, "two")
    second = package.bytes()  # every unchanged entry verified already
    fresh = Package(data)
    edited(fresh, "two")
    assert second == fresh.bytes() != first
    reopened = Package(second)
    for entry in extra:
        assert reopened.read_part("/" + entry.name) == entry.data


# ---- part names the archive cannot hold ---------------------------------------


def test_part_name_beyond_the_zip_limit_is_refused_and_the_package_saves():
    package = Package(minidocx.build())
    long_name = "/" + "a" * 70_000
    with pytest.raises(ValueError) as caught:
        package.add_part(long_name, "application/xml", b"<a/>")
    assert str(caught.value) == NAME_MESSAGE
    assert long_name not in package.part_names()
    package.add_part("/word/extra.xml", "application/xml", b"<a/>")
    reopened = Package(package.bytes())
    assert reopened.read_part("/word/extra.xml") == b"<a/>"


def test_part_name_at_the_zip_limit_is_written():
    package = Package(minidocx.build())
    name = "/" + "b" * 65_535  # its entry name is exactly 65,535 bytes
    package.add_part(name, "application/xml", b"<b/>")
    reopened = Package(package.bytes())
    assert reopened.read_part(name) == b"<b/>"


def test_relationship_part_beyond_the_zip_limit_is_refused():
    # The part's own entry name fits; its relationship part would be named
    # "_rels/" + name + ".rels", 11 bytes longer, which does not.
    package = Package(minidocx.build())
    source = "/" + "c" * 65_530
    package.add_part(source, "application/xml", b"<c/>")
    before = package.read_part("/[Content_Types].xml")
    with pytest.raises(ValueError) as caught:
        package.add_relationship(source, REL + "styles", "word/document.xml")
    assert str(caught.value) == NAME_MESSAGE
    assert package.relationships(source) == []
    assert package.read_part("/[Content_Types].xml") == before
    reopened = Package(package.bytes())
    assert reopened.read_part(source) == b"<c/>"


# ---- metadata parts read without a tree ----------------------------------------
# Opening and every lookup read the content types and relationship parts
# with a scan that covers the shapes writers produce and hands anything else
# to the tree reader. Whichever reads a part, the records and every refusal
# must be the same: the records are checked against lxml, the refusals
# against the tree parser's own message for the same bytes.

RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
TYPES_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
STYLES = REL + "styles"
LINK = REL + "hyperlink"


def relationships_of(rels: bytes) -> list[dict]:
    package = Package(zipcraft.docx([zipcraft.Entry("word/_rels/document.xml.rels", rels)]))
    return package.relationships("/word/document.xml")


def lxml_relationships(rels: bytes) -> list[dict]:
    from lxml import etree

    root = etree.fromstring(rels)
    out = []
    for record in root:
        if not isinstance(record.tag, str) or etree.QName(record).namespace != RELS_NS:
            continue
        attributes = {k: v for k, v in record.attrib.items() if not k.startswith("{")}
        out.append(
            {
                "id": attributes["Id"],
                "type": attributes["Type"],
                "target": attributes["Target"],
                "target_mode": attributes.get("TargetMode", "Internal"),
            }
        )
    return out


def rels_part(
    body: str,
    root_attributes: str = f'xmlns="{RELS_NS}"',
    root: str = "Relationships",
    head: str = "",
) -> bytes:
    return f"{head}<{root} {root_attributes}>{body}</{root}>".encode()


ONE = f'<Relationship Id="rId1" Type="{STYLES}" Target="styles.xml"/>'
TWO = f'<Relationship Id="rId2" Type="{LINK}" Target="http://example.com/?a=1&amp;b=2" TargetMode="External"/>'

READABLE_RELS = {
    "plain": rels_part(ONE + TWO),
    "declaration": rels_part(
        "\r\n" + ONE + "\r\n" + TWO + "\r\n",
        head='<?xml version="1.0" encoding="utf-8" standalone="yes"?>\r\n',
    ),
    "byte_order_mark": b"\xef\xbb\xbf" + rels_part(ONE),
    "utf16": rels_part(ONE + TWO, head='<?xml version="1.0" encoding="UTF-16"?>')
    .decode()
    .encode("utf-16"),
    "empty_root": f'<Relationships xmlns="{RELS_NS}"/>'.encode(),
    "end_tags": rels_part(
        f'<Relationship Id="rId1" Type="{STYLES}" Target="styles.xml">\n  </Relationship>'
    ),
    "prefixed_root": rels_part(
        f'<r:Relationship Id="rId1" Type="{STYLES}" Target="styles.xml"/>',
        root="r:Relationships",
        root_attributes=f'xmlns:r="{RELS_NS}" xmlns="urn:other"',
    ),
    "normalised_values": rels_part(
        f'<Relationship Id="rId&#x31;" Type="{STYLES}" Target="sty&#108;es.xml"/>'
        f"<Relationship Id='rId2' Type='{LINK}' Target='http://x/\ta\nb&lt;' TargetMode='External'/>"
    ),
    "comment": rels_part(ONE + "<!-- between -->" + TWO),
    "instruction": rels_part(ONE + "<?keep this?>" + TWO),
    "foreign_element": rels_part(ONE + '<x:ext xmlns:x="urn:x"><x:y/></x:ext>' + TWO),
    "namespaced_attribute": rels_part(
        f'<Relationship x:Id="other" Id="rId1" Type="{STYLES}" Target="styles.xml"/>',
        root_attributes=f'xmlns="{RELS_NS}" xmlns:x="urn:x"',
    ),
    "record_declares": rels_part(
        f'<Relationship xmlns:x="urn:x" Id="rId1" Type="{STYLES}" Target="styles.xml"/>'
    ),
    "unicode_space": rels_part(ONE + "\u00a0\u2003" + TWO),
    "reference_space": rels_part(ONE + "&#32;" + TWO),
    "unknown_root_attribute": rels_part(ONE, root_attributes=f'xmlns="{RELS_NS}" Version="1"'),
}


@pytest.mark.parametrize("rels", READABLE_RELS.values(), ids=READABLE_RELS.keys())
def test_relationship_parts_read_as_lxml_reads_them(rels):
    assert relationships_of(rels) == lxml_relationships(rels)


def tree_message(data: bytes) -> str:
    """The tree parser's refusal of `data` (a metadata part parses with the
    same messages)."""
    from quorvel._core import Xml

    with pytest.raises(ValueError) as caught:
        Xml(data)
    return str(caught.value)


REFUSED_RELS = {
    "text": (rels_part(ONE + "text"), "Unexpected text in OPC metadata"),
    "duplicate_id": (rels_part(ONE + ONE), "Duplicate relationship Id within one source part"),
    "lower_case_mode": (
        rels_part(f'<Relationship Id="a" Type="{LINK}" Target="x" TargetMode="external"/>'),
        "Invalid relationship TargetMode",
    ),
    "empty_target": (
        rels_part(f'<Relationship Id="a" Type="{LINK}" Target=""/>'),
        "Missing Target on OPC Relationship",
    ),
    "escaping_target": (
        rels_part(f'<Relationship Id="a" Type="{LINK}" Target="../../x.xml"/>'),
        "Relationship target escapes the package root",
    ),
    "unknown_record": (rels_part("<Foo/>"), "Unsupported OPC metadata element: Foo"),
    "nested": (
        rels_part(f'<Relationship Id="a" Type="{LINK}" Target="x.xml"><b/></Relationship>'),
        "OPC metadata records cannot contain elements",
    ),
    "wrong_root": (
        rels_part(ONE, root_attributes=f'xmlns="{TYPES_NS}"'),
        "Invalid OPC metadata root",
    ),
    "no_namespace_root": (rels_part(ONE, root_attributes=""), "Invalid OPC metadata root"),
}


@pytest.mark.parametrize(("rels", "message"), REFUSED_RELS.values(), ids=REFUSED_RELS.keys())
def test_relationship_part_refusals_keep_their_messages(rels, message):
    with pytest.raises(ValueError) as caught:
        relationships_of(rels)
    assert str(caught.value) == message


MALFORMED_RELS = {
    "unclosed": rels_part(ONE)[:-3],
    "unbound_prefix": rels_part('<x:Relationship Id="a"/>'),
    "empty_prefix_declaration": rels_part(ONE, root_attributes=f'xmlns="{RELS_NS}" xmlns:=""'),
    "reserved_prefix": rels_part(ONE, root_attributes=f'xmlns="{RELS_NS}" xmlns:xmlns="urn:x"'),
    "duplicate_attribute": rels_part(f'<Relationship Id="a" Id="b" Type="{LINK}" Target="x"/>'),
    "duplicate_expanded": rels_part(
        f'<Relationship a:k="1" b:k="2" Id="a" Type="{LINK}" Target="x"/>',
        root_attributes=f'xmlns="{RELS_NS}" xmlns:a="urn:a" xmlns:b="urn:a"',
    ),
    "no_space_between": rels_part(f'<Relationship Id="a"Type="{LINK}" Target="x"/>'),
    "less_than_in_value": rels_part(f'<Relationship Id="a<" Type="{LINK}" Target="x"/>'),
    "bad_reference": rels_part(f'<Relationship Id="&bogus;" Type="{LINK}" Target="x"/>'),
    "illegal_character": rels_part(ONE + "\x01"),
    "bad_utf8": rels_part(ONE).replace(b"styles", b"styl\xffs"),
    "doctype": b"<!DOCTYPE r>" + rels_part(ONE),
    "late_declaration": b" " + rels_part(ONE, head='<?xml version="1.0"?>'),
    "bad_version": rels_part(ONE, head='<?xml version="1.1"?>'),
    "bad_encoding": rels_part(ONE, head='<?xml version="1.0" encoding="latin-1"?>'),
    "bad_standalone": rels_part(ONE, head='<?xml version="1.0" standalone="maybe"?>'),
    "second_root": rels_part(ONE) + b"<Relationships/>",
    "text_after_root": rels_part(ONE) + b"x",
    "invalid_name": rels_part(f'<Relationship 1d="a" Id="a" Type="{LINK}" Target="x"/>'),
}


@pytest.mark.parametrize("rels", MALFORMED_RELS.values(), ids=MALFORMED_RELS.keys())
def test_malformed_relationship_parts_give_the_parser_message(rels):
    with pytest.raises(ValueError) as caught:
        relationships_of(rels)
    assert str(caught.value) == tree_message(rels)


def types_part(body: str, head: str = "") -> bytes:
    return (
        f'{head}<Types xmlns="{TYPES_NS}"><Default Extension="rels" ContentType="{minidocx.RELS_CT}"/>'
        f'<Default Extension="PNG" ContentType="image/png"/>{body}</Types>'
    ).encode()


MAIN = f'<Override PartName="/word/document.xml" ContentType="{minidocx.MAIN_CT}"/>'

TYPES = {
    "plain": (types_part(MAIN), "image/png"),
    "comment": (types_part(MAIN + "<!-- c -->"), "image/png"),
    "override_wins": (
        types_part('<Override PartName="/WORD/A.png" ContentType="image/x-a"/>' + MAIN),
        "image/x-a",
    ),
    "normalised": (
        types_part(MAIN + '<Override PartName="/word/a.png" ContentType="image/&#x78;-b"/>'),
        "image/x-b",
    ),
    "declaration": (
        types_part(MAIN, head='<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'),
        "image/png",
    ),
}


@pytest.mark.parametrize(("types", "expected"), TYPES.values(), ids=TYPES.keys())
def test_content_types_read_the_same_whichever_reader(types, expected):
    png = zipcraft.Entry("word/a.png", b"\x89PNG")
    package = Package(zipcraft.docx([png], content_types=types))
    assert package.content_type("/word/a.png") == expected
    assert package.content_type("/word/document.xml") == minidocx.MAIN_CT


REFUSED_TYPES = {
    "duplicate_default": (
        types_part(MAIN + '<Default Extension="png" ContentType="a/b"/>'),
        "Duplicate content-type record",
    ),
    "duplicate_override": (
        types_part(MAIN + MAIN.replace("/word/document.xml", "/WORD/document.xml")),
        "Duplicate content-type record",
    ),
    "bad_part_name": (
        types_part(MAIN + '<Override PartName="/a b" ContentType="a/b"/>'),
        "Unsafe character in OPC part URI: /a b",
    ),
    "missing_type": (
        types_part(MAIN + '<Default Extension="gif"/>'),
        "Missing ContentType on OPC Default",
    ),
}


@pytest.mark.parametrize(("types", "message"), REFUSED_TYPES.values(), ids=REFUSED_TYPES.keys())
def test_content_type_refusals_keep_their_messages(types, message):
    with pytest.raises(ValueError) as caught:
        Package(zipcraft.docx(content_types=types))
    assert str(caught.value) == message


SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-origin"
SIGNATURE_REL = (
    "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin"
)


@pytest.mark.parametrize("marker", ["content_type", "relationship"])
def test_signatures_are_found_by_the_scan(marker):
    if marker == "content_type":
        origin = f'<Default Extension="sigs" ContentType="{SIGNATURE_CT}"/>'
        data = zipcraft.docx(content_types=types_part(MAIN + origin))
    else:
        origin = f'<Relationship Id="rIdS" Type="{SIGNATURE_REL}" Target="word/document.xml"/>'
        rels = zipcraft.PACKAGE_RELS.replace(
            b"</Relationships>", origin.encode() + b"</Relationships>"
        )
        data = zipcraft.docx(rels=rels)
    package = Package(data)
    with pytest.raises(ValueError, match="Signed packages are read-only"):
        package.add_part("/word/x.xml", "application/xml", b"<x/>")
