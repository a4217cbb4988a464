"""Opening a package: the archive checks in their order, the metadata
checks and the main-part checks, each refusal with its message."""

import struct

import pytest

import quorvel._core as core
from helpers import CT_NS, MAIN_TYPE, OFFICE, RELS_NS, STRICT_OFFICE, rel, rels
from zipcraft import (
    CONTENT_TYPES,
    DOCUMENT,
    PACKAGE_RELS,
    EndFields,
    Entry,
    build,
    docx,
    docx_entries,
)

MiB = 1 << 20


def refused(data, message, kind=ValueError):
    with pytest.raises(kind) as caught:
        core.Package(data)
    text = caught.value.args[0]
    assert text == message, text


def central_header_offsets(data):
    """Offsets of the central headers, read from the end record."""
    end = data.rfind(b"PK\x05\x06")
    total, size, offset = struct.unpack_from("<HII", data, end + 10)
    out = []
    pos = offset
    for _ in range(total):
        out.append(pos)
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + e + c
    return out


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, value)
    return bytes(out)


def with_last_comment_length(data, length):
    last = central_header_offsets(data)[-1]
    return patched(data, last + 32, "<H", length)


def types(*records):
    body = "".join(records)
    return f'<Types xmlns="{CT_NS}">{body}</Types>'.encode()


DEFAULTS = (
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
)
MAIN_OVERRIDE = f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}"/>'


# ---- the archive structure, in order ----

STRUCTURE_CASES = [
    (
        "compound-file",
        b"\xd0\xcf\x11\xe0" + bytes(200),
        "Encrypted/compound Office packages are unsupported",
    ),
    (
        "compound-signature-only",
        b"\xd0\xcf\x11\xe0",
        "Encrypted/compound Office packages are unsupported",
    ),
    ("empty", b"", "Missing or malformed ZIP end-of-central-directory record"),
    (
        "short",
        b"PK\x05\x06" + bytes(17),
        "Missing or malformed ZIP end-of-central-directory record",
    ),
    (
        "byte-after-comment",
        build(docx_entries(), comment=b"note", trailing=b"x"),
        "Missing or malformed ZIP end-of-central-directory record",
    ),
    (
        "comment-length-lies",
        build(docx_entries(), comment=b"note", end=EndFields(comment_length=5)),
        "Missing or malformed ZIP end-of-central-directory record",
    ),
    ("zip64-locator", build(docx_entries(), zip64_locator=True), "ZIP64 archives are unsupported"),
    (
        "zip64-entry-count",
        build(docx_entries(), end=EndFields(total_entries=0xFFFF, disk_entries=0xFFFF)),
        "ZIP64 archives are unsupported",
    ),
    (
        "zip64-central-size",
        build(docx_entries(), end=EndFields(central_size=0xFFFFFFFF)),
        "ZIP64 archives are unsupported",
    ),
    (
        "zip64-central-offset",
        build(docx_entries(), end=EndFields(central_offset=0xFFFFFFFF)),
        "ZIP64 archives are unsupported",
    ),
    # ZIP64 is tested before the disk numbers.
    (
        "zip64-before-multidisk",
        build(docx_entries(), end=EndFields(disk=1, central_size=0xFFFFFFFF)),
        "ZIP64 archives are unsupported",
    ),
    (
        "this-disk",
        build(docx_entries(), end=EndFields(disk=1)),
        "Multidisk ZIP archives are unsupported",
    ),
    (
        "central-disk",
        build(docx_entries(), end=EndFields(central_disk=2)),
        "Multidisk ZIP archives are unsupported",
    ),
    (
        "disk-entries",
        build(docx_entries(), end=EndFields(disk_entries=2)),
        "Multidisk ZIP archives are unsupported",
    ),
    (
        "entry-limit",
        build(docx_entries(), end=EndFields(total_entries=10001, disk_entries=10001)),
        "Archive exceeds the 10,000 entry limit",
    ),
    (
        "bytes-before-end-record",
        build(docx_entries(), between=b"xx"),
        "Invalid ZIP central-directory bounds",
    ),
    (
        "unshifted-stub",
        build(docx_entries(), prefix=b"MZ-self-extractor"),
        "Invalid ZIP central-directory bounds",
    ),
    (
        "count-past-end-short-comment",
        build(docx_entries(), end=EndFields(total_entries=4, disk_entries=4)),
        "Truncated ZIP central directory",
    ),
    (
        "count-past-end-long-comment",
        build(docx_entries(), comment=bytes(60), end=EndFields(total_entries=4, disk_entries=4)),
        "Invalid ZIP central-directory entry count",
    ),
    (
        "count-short",
        build(docx_entries(), end=EndFields(total_entries=2, disk_entries=2)),
        "ZIP central-directory count does not cover every entry",
    ),
    (
        "entry-past-end-record",
        with_last_comment_length(build(docx_entries(), comment=bytes(40)), 30),
        "ZIP central-directory entry exceeds its bounds",
    ),
    (
        "duplicate-raw-names",
        docx([Entry("word/document.xml", DOCUMENT)]),
        "Duplicate ZIP entry names are forbidden",
    ),
]


@pytest.mark.parametrize(
    "data,message", [c[1:] for c in STRUCTURE_CASES], ids=[c[0] for c in STRUCTURE_CASES]
)
def test_structure_refusals(data, message):
    refused(data, message)


def test_input_size_limit_is_inclusive():
    # Exactly the limit passes the size check and fails later (no end
    # record); one byte more is refused first.
    data = bytes(512 * MiB)
    refused(data, "Missing or malformed ZIP end-of-central-directory record")
    del data
    data = bytes(512 * MiB + 1)
    refused(data, "Archive exceeds the 512 MiB limit")


def test_largest_comment_is_accepted():
    package = core.Package(build(docx_entries(), comment=b"c" * 65535))
    assert package.main_part == "/word/document.xml"


def test_exactly_ten_thousand_entries_open():
    extra = [Entry(f"media/{i:05}.bin", b"", method=0) for i in range(10000 - 3)]
    package = core.Package(docx(extra))
    assert len(package.part_names()) == 10000


def test_shifted_stub_is_not_a_prefix():
    # A stub whose offsets were shifted to match leaves the archive starting
    # at 0 and opens.
    entries = docx_entries()
    stub = b"MZ-stub!"
    body = build(entries)
    end = body.rfind(b"PK\x05\x06")
    central = struct.unpack_from("<I", body, end + 16)[0]
    shifted = bytearray(stub + body)
    struct.pack_into("<I", shifted, len(stub) + end + 16, central + len(stub))
    for pos in central_header_offsets(body):
        local = struct.unpack_from("<I", body, pos + 42)[0]
        struct.pack_into("<I", shifted, len(stub) + pos + 42, local + len(stub))
    assert core.Package(bytes(shifted)).part_names()


# ---- entries, in order ----


def entry_case(extra, message, kind=ValueError):
    return docx([extra]) if isinstance(extra, Entry) else docx(extra), message, kind


BIG = 256 * MiB
ENTRY_CASES = {
    "encrypted": entry_case(
        Entry("word/a.xml", b"x", flags=1), "Encrypted ZIP entries are unsupported"
    ),
    "encrypted-before-method": entry_case(
        Entry("word/a.xml", b"x", flags=1, method=14, raw=b"x"),
        "Encrypted ZIP entries are unsupported",
    ),
    "symlink": entry_case(
        Entry("word/a.xml", b"target", external_attributes=0o120777 << 16),
        "Symlink ZIP entries are forbidden",
    ),
    "symlink-before-method": entry_case(
        Entry("word/a.xml", b"t", method=12, raw=b"t", external_attributes=0o120777 << 16),
        "Symlink ZIP entries are forbidden",
    ),
    "bzip2": entry_case(
        Entry("word/a.xml", b"x", method=12, raw=b"x"),
        "Only Stored and Deflated ZIP entries are supported",
    ),
    "local-header-past-end": entry_case(
        Entry("word/a.xml", b"x", local_offset=0xFFFFFF00), "Truncated ZIP local header"
    ),
    "local-name-differs": entry_case(
        Entry("word/a.xml", b"x", local_name=b"word/b.xml"),
        "ZIP local-header name, flags or compression method disagrees with the central directory",
    ),
    "local-name-longer": entry_case(
        Entry("word/a.xml", b"x", local_name=b"word/a.xmlx"),
        "ZIP local-header name, flags or compression method disagrees with the central directory",
    ),
    "local-flags-differ": entry_case(
        Entry("word/a.xml", b"x", local_flags=2),
        "ZIP local-header name, flags or compression method disagrees with the central directory",
    ),
    "local-method-differs": entry_case(
        Entry("word/a.xml", b"x", method=0, local_method=8),
        "ZIP local-header name, flags or compression method disagrees with the central directory",
    ),
    "local-signature": entry_case(
        Entry("word/a.xml", b"x", local_offset=1),
        "ZIP local-header name, flags or compression method disagrees with the central directory",
    ),
    "non-utf8-name": entry_case(
        Entry(b"word/\xff.xml", b"x"), "Non-UTF-8 ZIP entry names are unsupported"
    ),
    "non-ascii-name": entry_case(
        Entry("word/\u00e9.xml", b"x"), "Unsafe character in OPC part URI: /word/\u00e9.xml"
    ),
    "dot-dot": entry_case(Entry("../x", b"x"), "Unsafe OPC part URI: /../x"),
    "empty-segment": entry_case(Entry("a//b", b"x"), "Unsafe OPC part URI: /a//b"),
    "double-slash-folder": entry_case(Entry("word//", b""), "Invalid OPC part URI: /word/"),
    "empty-name": entry_case(Entry("", b""), "Invalid OPC part URI: /"),
    "space": entry_case(
        Entry("word/a b.xml", b"x"), "Unsafe character in OPC part URI: /word/a b.xml"
    ),
    "backslash": entry_case(
        Entry("word\\a.xml", b"x"), "Unsafe character in OPC part URI: /word\\a.xml"
    ),
    "escaped-letter": entry_case(
        Entry("word/%41.xml", b"x"),
        "Unsafe/equivalent percent escape in OPC part URI: /word/%41.xml",
    ),
    "trailing-dot": entry_case(Entry("word/a.", b"x"), "Unsafe OPC part URI: /word/a."),
    "lower-case-content-types": entry_case(
        Entry("[content_types].xml", b"x"), "Unsafe character in OPC part URI: /[content_types].xml"
    ),
    "case-duplicate": entry_case(
        Entry("Word/Document.xml", DOCUMENT), "Duplicate/equivalent OPC part names are forbidden"
    ),
    "file-and-folder": entry_case(
        [Entry("word/a", b"x"), Entry("word/a/", b"")],
        "Duplicate/equivalent OPC part names are forbidden",
    ),
    "declared-size-bomb": entry_case(
        Entry("word/a.bin", b"x", method=0, uncompressed_size=BIG + 1),
        "ZIP entry exceeds the 256 MiB uncompressed limit",
    ),
    "declared-total-bomb": entry_case(
        [Entry(f"word/{i}.bin", b"x", method=0, uncompressed_size=BIG) for i in range(4)],
        "Archive exceeds the 1 GiB uncompressed limit",
    ),
    "compressed-size-past-directory": entry_case(
        Entry("word/a.xml", b"x", compressed_size=10**6), "Invalid ZIP entry bounds"
    ),
    "overlap": entry_case(
        [
            Entry("word/a.xml", b"abc", method=0, compressed_size=10),
            Entry("word/b.xml", b"def", method=0),
        ],
        "Overlapping ZIP entries are forbidden",
    ),
    "descriptor-lying-compressed-size": entry_case(
        [
            Entry("word/a.xml", b"abc", method=0, flags=8, compressed_size=3 + 17),
            Entry("word/b.xml", b"d", method=0),
        ],
        "Overlapping ZIP entries are forbidden",
    ),
}


@pytest.mark.parametrize("data,message,kind", list(ENTRY_CASES.values()), ids=list(ENTRY_CASES))
def test_entry_refusals(data, message, kind):
    refused(data, message, kind)


def test_local_header_past_end_keeps_its_place():
    # Encryption is tested before the local header.
    refused(
        docx([Entry("word/a.xml", b"x", flags=1, local_offset=0xFFFFFF00)]),
        "Encrypted ZIP entries are unsupported",
    )


@pytest.mark.parametrize(
    "extra",
    [
        Entry(
            "word/link.bin", b"x", version_made_by=20, external_attributes=0o120777 << 16
        ),  # MS-DOS host
        Entry("word/", b""),  # a folder entry is not a part
        Entry("word/a.bin", b"x", method=0, uncompressed_size=1, flags=8),  # honest data descriptor
        Entry(
            "word/b.bin", b"abc", method=0, flags=8, descriptor=(0, 99, 99)
        ),  # descriptor values are not used
        Entry("word/media/image%201.png", b"x"),
        Entry("word/media/%c3%a9.png", b"x"),
    ],
    ids=[
        "dos-host-link-bits",
        "folder",
        "data-descriptor",
        "lying-descriptor",
        "escaped-space",
        "escaped-utf8",
    ],
)
def test_entries_that_open(extra):
    package = core.Package(docx([extra]))
    name = "/" + extra.name_bytes().decode().rstrip("/")
    assert (name in package.part_names()) == (not extra.name_bytes().endswith(b"/"))


def test_size_limits_are_inclusive():
    sizes = sum(len(e.data) for e in docx_entries())
    extra = [Entry(f"word/{i}.bin", b"x", method=0, uncompressed_size=BIG) for i in range(3)]
    extra.append(Entry("word/3.bin", b"x", method=0, uncompressed_size=BIG - sizes))
    package = core.Package(docx(extra))
    assert "/word/3.bin" in package.part_names()
    # The declared sizes are never trusted for reading: the entry holds one byte.
    with pytest.raises(ValueError, match="^ZIP payload size does not match the bounded index$"):
        package.read_part("/word/0.bin")


def test_touching_ranges_are_allowed():
    # The data descriptor lies outside the entry's range: a compressed size
    # that reaches exactly to the next header touches it.
    data = docx(
        [
            Entry("word/a.xml", b"abc", method=0, flags=8, compressed_size=3 + 16),
            Entry("word/b.xml", b"d", method=0),
        ]
    )
    assert "/word/b.xml" in core.Package(data).part_names()


# ---- content types and relationships ----


def open_with(**overrides):
    return core.Package(docx(**overrides))


METADATA_CASES = {
    "types-root-namespace": (
        dict(content_types=f'<Types xmlns="{RELS_NS}"/>'.encode()),
        "Invalid OPC metadata root",
    ),
    "rels-root-no-namespace": (dict(rels=b"<Relationships/>"), "Invalid OPC metadata root"),
    "unsupported-element": (
        dict(content_types=types(DEFAULTS, MAIN_OVERRIDE, "<Foo/>")),
        "Unsupported OPC metadata element: Foo",
    ),
    "text-in-root": (
        dict(content_types=types(DEFAULTS, MAIN_OVERRIDE, "text")),
        "Unexpected text in OPC metadata",
    ),
    "text-in-record": (
        dict(
            content_types=types(
                DEFAULTS,
                f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}">x</Override>',
            )
        ),
        "Unexpected text in OPC metadata",
    ),
    "element-in-record": (
        dict(
            content_types=types(
                DEFAULTS,
                f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}"><x:y xmlns:x="u"/></Override>',
            )
        ),
        "OPC metadata records cannot contain elements",
    ),
    "duplicate-default": (
        dict(
            content_types=types(
                DEFAULTS, MAIN_OVERRIDE, '<Default Extension="XML" ContentType="text/xml"/>'
            )
        ),
        "Duplicate content-type record",
    ),
    "duplicate-override": (
        dict(
            content_types=types(
                DEFAULTS,
                MAIN_OVERRIDE,
                '<Override PartName="/WORD/document.xml" ContentType="a/b"/>',
            )
        ),
        "Duplicate content-type record",
    ),
    "override-without-part-name": (
        dict(content_types=types(DEFAULTS, MAIN_OVERRIDE, '<Override ContentType="a/b"/>')),
        "Missing PartName on OPC Override",
    ),
    "default-empty-content-type": (
        dict(
            content_types=types(
                DEFAULTS, MAIN_OVERRIDE, '<Default Extension="png" ContentType=""/>'
            )
        ),
        "Missing ContentType on OPC Default",
    ),
    "override-bad-part-name": (
        dict(
            content_types=types(
                DEFAULTS, MAIN_OVERRIDE, '<Override PartName="/a b" ContentType="a/b"/>'
            )
        ),
        "Unsafe character in OPC part URI: /a b",
    ),
    "duplicate-id": (
        dict(rels=rels(rel("rId1", OFFICE, "word/document.xml"), rel("rId1", "t:x", "x.xml"))),
        "Duplicate relationship Id within one source part",
    ),
    "lower-case-mode": (
        dict(rels=rels(rel("rId1", OFFICE, "word/document.xml", "internal"))),
        "Invalid relationship TargetMode",
    ),
    "empty-mode": (
        dict(rels=rels(rel("rId1", OFFICE, "word/document.xml", ""))),
        "Invalid relationship TargetMode",
    ),
    "missing-target": (
        dict(rels=rels(f'<Relationship Id="rId1" Type="{OFFICE}"/>')),
        "Missing Target on OPC Relationship",
    ),
    "missing-type": (
        dict(rels=rels('<Relationship Id="rId1" Target="word/document.xml"/>')),
        "Missing Type on OPC Relationship",
    ),
    "empty-id": (
        dict(rels=rels(rel("", OFFICE, "word/document.xml"))),
        "Missing Id on OPC Relationship",
    ),
    "target-escapes-root": (
        dict(rels=rels(rel("rId1", OFFICE, "word/document.xml"), rel("rId2", "t:x", "../x.xml"))),
        "Relationship target escapes the package root",
    ),
    "target-at-metadata": (
        dict(
            rels=rels(rel("rId1", OFFICE, "word/document.xml"), rel("rId2", "t:x", "_rels/.rels"))
        ),
        "Internal relationships cannot target package metadata",
    ),
    "no-office-document": (
        dict(rels=rels(rel("rId1", "t:x", "word/document.xml"))),
        "DOCX needs exactly one internal officeDocument package relationship",
    ),
    "external-office-document": (
        dict(rels=rels(rel("rId1", OFFICE, "word/document.xml", "External"))),
        "DOCX needs exactly one internal officeDocument package relationship",
    ),
    "two-office-documents": (
        dict(
            rels=rels(
                rel("rId1", OFFICE, "word/document.xml"),
                rel("rId2", STRICT_OFFICE, "word/document.xml"),
            )
        ),
        "DOCX needs exactly one internal officeDocument package relationship",
    ),
    "office-document-type-case": (
        dict(rels=rels(rel("rId1", OFFICE.upper(), "word/document.xml"))),
        "DOCX needs exactly one internal officeDocument package relationship",
    ),
    "macro-enabled-main": (
        dict(
            content_types=types(
                DEFAULTS,
                '<Override PartName="/word/document.xml" ContentType='
                '"application/vnd.ms-word.document.macroEnabled.main+xml"/>',
            )
        ),
        "The officeDocument part is not a DOCX document main part",
    ),
    "main-without-content-type": (
        dict(content_types=types('<Default Extension="rels" ContentType="a/b"/>')),
        "No content type for OPC part /word/document.xml",
    ),
}


@pytest.mark.parametrize(
    "overrides,message", list(METADATA_CASES.values()), ids=list(METADATA_CASES)
)
def test_metadata_refusals(overrides, message):
    refused(docx(**overrides), message)


@pytest.mark.parametrize(
    "entries,message",
    [
        (
            [Entry("_rels/.rels", PACKAGE_RELS), Entry("word/document.xml", DOCUMENT)],
            "No such OPC part: /[Content_Types].xml",
        ),
        (
            [Entry("[Content_Types].xml", CONTENT_TYPES), Entry("_rels/.rels", PACKAGE_RELS)],
            "No such OPC part: /word/document.xml",
        ),
        ([], "No such OPC part: /[Content_Types].xml"),
    ],
    ids=["no-content-types", "no-main-part", "no-entries"],
)
def test_missing_parts(entries, message):
    refused(build(entries), message, KeyError)


def test_every_relationship_part_must_read():
    # A relationship part whose source does not exist still has to be well
    # formed.
    bad = Entry(
        "word/_rels/missing.xml.rels", rels(rel("a", "t:x", "x.xml"), rel("a", "t:x", "y.xml"))
    )
    refused(docx([bad]), "Duplicate relationship Id within one source part")
    folder_rels = Entry("word/_rels/.rels", rels())
    refused(docx([folder_rels]), "Invalid OPC part URI: /word/")


def test_extension_elements_and_comments_are_kept():
    content_types = types(
        DEFAULTS,
        MAIN_OVERRIDE,
        '<x:ext xmlns:x="urn:x">text<x:y/></x:ext>',
        "<!-- c -->",
        "<?pi data?>",
    )
    package = open_with(content_types=content_types)
    assert package.read_part("/[Content_Types].xml") == content_types


def test_metadata_size_limit_is_inclusive():
    head = PACKAGE_RELS[: -len(b"</Relationships>")]
    tail = b"</Relationships>"
    exact = head + b" " * (8 * MiB - len(head) - len(tail)) + tail
    assert len(exact) == 8 * MiB
    package = open_with(rels=exact)
    assert package.read_part("/_rels/.rels") == exact
    over = head + b" " * (8 * MiB + 1 - len(head) - len(tail)) + tail
    refused(docx(rels=over), "OPC metadata exceeds the 8 MiB limit")


# ---- signed packages ----

SIGNATURE_ORIGIN = (
    "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin"
)


@pytest.mark.parametrize(
    "data",
    [
        docx([Entry("_xmlsignatures/sig1.xml", b"<Signature/>")]),
        docx([Entry("_XMLSignatures/sig1.xml", b"<Signature/>")]),
        docx(
            content_types=types(
                DEFAULTS,
                MAIN_OVERRIDE,
                '<Default Extension="sigs" ContentType='
                '"application/vnd.openxmlformats-package.digital-signature-origin"/>',
            )
        ),
        docx(
            rels=rels(
                rel("rId1", OFFICE, "word/document.xml"),
                rel("rId9", SIGNATURE_ORIGIN, "origin.sigs"),
            )
        ),
    ],
    ids=[
        "signature-part",
        "signature-part-case",
        "signature-content-type",
        "signature-relationship",
    ],
)
def test_signed_packages_open_read_only(data):
    package = core.Package(data)
    with pytest.raises(
        ValueError,
        match="^Signed packages are read-only; only unchanged pass-through saving is supported$",
    ):
        package.add_part("/word/new.xml", "application/xml", b"<a/>")
    with pytest.raises(ValueError, match="^Signed packages are read-only$"):
        xml = package.xml("/word/document.xml")
        xml.set_attribute(xml.root, "", "a", "b")
    assert package.bytes() == data


def test_unsigned_package_is_editable():
    package = core.Package(docx())
    package.add_part("/word/new.xml", "application/xml", b"<a/>")
    assert package.read_part("/word/new.xml") == b"<a/>"


# ---- the constructor ----


def test_constructor_arguments():
    data = docx()
    assert core.Package(data=data).main_part == "/word/document.xml"

    class Sub(bytes):
        pass

    assert core.Package(Sub(data)).main_part == "/word/document.xml"
    for wrong in (bytearray(data), memoryview(data), "text", None):
        with pytest.raises(TypeError, match="data"):
            core.Package(wrong)


def test_main_part_keeps_stored_case():
    entries = [
        Entry(
            "[Content_Types].xml",
            types(DEFAULTS, f'<Override PartName="/Word/Document.xml" ContentType="{MAIN_TYPE}"/>'),
        ),
        Entry("_rels/.rels", rels(rel("rId1", OFFICE, "word/DOCUMENT.xml"))),
        Entry("Word/Document.xml", DOCUMENT),
    ]
    package = core.Package(build(entries))
    assert package.main_part == "/Word/Document.xml"
    assert package.resolve_part("/WORD/DOCUMENT.XML") == "/Word/Document.xml"


# ---- sweeps: every cut and every damaged byte is refused cleanly ----


def test_every_truncation_is_refused():
    data = docx()
    for cut in range(len(data)):
        with pytest.raises((ValueError, KeyError)):
            core.Package(data[:cut])


def test_every_damaged_byte_opens_or_is_refused():
    data = docx()
    outcomes = set()
    for i in range(len(data)):
        damaged = bytearray(data)
        damaged[i] ^= 0xFF
        try:
            package = core.Package(bytes(damaged))
        except (ValueError, KeyError) as e:
            outcomes.add(type(e))
            continue
        outcomes.add("opened")
        for name in package.part_names():
            try:
                package.read_part(name)
            except ValueError as e:
                assert str(e).startswith(
                    (
                        "Invalid or unsupported ZIP archive: ",
                        "ZIP payload size does not match the bounded index",
                    )
                ), str(e)
    assert {"opened", ValueError} <= outcomes
