"""Part.add_image: image headers read by the module's own parser, extents in
EMU, drawing ids unique across the stories, the media part and its
relationship, and the returned inline drawing."""

import io
import struct

import docx
import pytest
from lxml import etree

import quorvel._core as core
from imagebytes import exif, gif, jfif, jpeg, png, segment, sof
from minidocx import CT, REL, W, build

WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
EMU_96 = 9525

SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"


def extent(drawing):
    """(cx, cy) of wp:extent, checked against a:ext."""
    tree = etree.fromstring(drawing.bytes())
    (wp,) = tree.iter(f"{{{WP}}}extent")
    (a,) = tree.iter(f"{{{A}}}ext")
    assert wp.attrib == a.attrib
    return int(wp.get("cx")), int(wp.get("cy"))


def add(data, document=None, part="/word/document.xml", **kwargs):
    package = core.Package(build(document=document) if document else build())
    return package, package.part(part).add_image(data, **kwargs)


# Header table: data -> natural (cx, cy) in EMU, or the refusal without a content type.
HEADERS = [
    ("png no pHYs", png(100, 50), (100 * EMU_96, 50 * EMU_96)),
    ("png pHYs 3780/m", png(100, 50, (3780, 3780, 1)), (100 * EMU_96, 50 * EMU_96)),
    ("png pHYs 11811/m = 300 dpi", png(300, 600, (11811, 11811, 1)), (914400, 1828800)),
    ("png pHYs unit 0", png(100, 50, (11811, 11811, 0)), (100 * EMU_96, 50 * EMU_96)),
    ("png pHYs 0/m", png(10, 10, (0, 0, 1)), (10 * EMU_96, 10 * EMU_96)),
    (
        "png pHYs cut before unit",
        png(10, 10, pixels=False)[:33] + struct.pack(">I", 9) + b"pHYs" + b"\0" * 8,
        (10 * EMU_96, 10 * EMU_96),
    ),
    (
        "png chunk length past end",
        png(10, 10, pixels=False)[:33] + b"\xff\xff\xff\xffIDAT",
        (10 * EMU_96, 10 * EMU_96),
    ),
    (
        "jpeg baseline exif before sof",
        jpeg(600, 300, exif(), jfif(1, 300, 300)),
        (2 * 914400, 914400),
    ),
    ("jpeg progressive", jpeg(96, 192, jfif(1, 96, 96), marker=0xC2), (914400, 2 * 914400)),
    ("jpeg jfif per cm 118", jpeg(300, 300, jfif(2, 118, 118)), (914400, 914400)),
    ("jpeg jfif unit 0 keeps 96", jpeg(96, 96, jfif(0, 300, 300)), (914400, 914400)),
    ("jpeg jfif density 0", jpeg(96, 96, jfif(1, 0, 0)), (914400, 914400)),
    ("jpeg non-jfif app0", jpeg(96, 96, segment(0xE0, b"ABCD\x00xxxxxxxxxx")), (914400, 914400)),
    ("gif87a", gif(20, 10, b"87a"), (20 * EMU_96, 10 * EMU_96)),
    ("gif89a", gif(1, 2), (EMU_96, 2 * EMU_96)),
]

UNRECOGNISED = [
    ("empty", b""),
    ("png signature only", b"\x89PNG\r\n\x1a\n"),
    ("png 23 bytes", png(10, 10)[:23]),
    ("jpeg soi only", b"\xff\xd8"),
    ("jpeg no sof", b"\xff\xd8" + jfif(1, 72, 72) + b"\xff\xd9"),
    ("jpeg sof cut short", b"\xff\xd8" + sof(0xC0, 10, 10)[:8]),
    ("jpeg segment length past end", b"\xff\xd8\xff\xe1\xff\xff" + b"\0" * 10),
    ("jpeg garbage between segments", b"\xff\xd8" + exif() + b"\x00" + sof(0xC0, 5, 5)),
    ("jpeg jfif cut before densities", b"\xff\xd8\xff\xe0\x00\x0aJFIF\x00\x01\x02"),
    ("gif 9 bytes", b"GIF89a\x01\x00\x01"),
    ("gif other version", b"GIF90a\x01\x00\x01\x00\x00"),
    ("text", b"hello world, not an image"),
]


@pytest.mark.parametrize(("label", "data", "size"), HEADERS, ids=[h[0] for h in HEADERS])
def test_header_sizes(label, data, size):
    _, drawing = add(data)
    assert extent(drawing) == size


@pytest.mark.parametrize(("label", "data"), UNRECOGNISED, ids=[u[0] for u in UNRECOGNISED])
def test_unrecognised_headers(label, data):
    package = core.Package(build())
    before = package.bytes()
    part = package.part("/word/document.xml")
    with pytest.raises(ValueError) as raised:
        part.add_image(data)
    assert raised.value.args == (
        "Unrecognised image format; supply content_type, width and height",
    )
    with pytest.raises(ValueError) as raised:
        part.add_image(data, content_type="image/x-thing", width=5)
    assert raised.value.args == ("Image extents are required when the format is not recognised",)
    assert package.bytes() == before
    drawing = part.add_image(data, content_type="image/x-thing", width=5, height=7)
    assert extent(drawing) == (5, 7)
    assert package.content_type("/word/media/image1.bin") == "image/x-thing"


def test_lying_header_zero_size_needs_extents():
    package = core.Package(build())
    part = package.part("/word/document.xml")
    with pytest.raises(
        ValueError, match="^Image extents are required when the format is not recognised$"
    ):
        part.add_image(png(0, 50))
    assert extent(part.add_image(gif(0, 3), width=4, height=9)) == (4, 9)


def test_hundred_by_fifty_png_at_96_dpi():
    package, drawing = add(png(100, 50))
    assert extent(drawing) == (952500, 476250)
    assert package.content_type("/word/media/image1.png") == "image/png"
    assert package.read_part("/word/media/image1.png") == png(100, 50)
    rels = [r for r in package.relationships("/word/document.xml") if r["type"] == REL + "image"]
    assert [(r["target"], r["target_mode"]) for r in rels] == [
        ("/word/media/image1.png", "Internal")
    ]
    (blip,) = etree.fromstring(drawing.bytes()).iter(f"{{{A}}}blip")
    assert blip.attrib == {f"{{{R}}}embed": rels[0]["id"]}


def test_drawing_tree_shape():
    _, drawing = add(png(1, 1), description="A cat")
    text = drawing.bytes().decode()
    declarations = f'xmlns:w="{W}" xmlns:wp="{WP}" xmlns:a="{A}" xmlns:pic="{PIC}" xmlns:r="{R}"'
    assert text.startswith(f"<w:drawing {declarations}>\n<wp:inline ")
    assert '<wp:docPr id="1" name="Picture 1" descr="A cat"/>' in text
    assert '<pic:cNvPr id="1" name="Picture 1" descr="A cat"/>' in text
    assert text.endswith("\n</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>")


@pytest.mark.parametrize(
    ("width", "height", "expected"),
    [(1000, None, (1000, 500)), (None, 1001, (2002, 1001)), (7, 9, (7, 9)), (3, None, (3, 1))],
)
def test_one_extent_keeps_proportion(width, height, expected):
    _, drawing = add(png(200, 100), width=width, height=height)
    assert extent(drawing) == expected


@pytest.mark.parametrize(("width", "height"), [(0, None), (-5, 10), (10, 0), (None, -1), (1, None)])
def test_non_positive_extents_refused(width, height):
    package = core.Package(build())
    before = package.bytes()
    with pytest.raises(ValueError, match="^Image extents must be positive EMUs$"):
        package.part("/word/document.xml").add_image(png(200, 1), width=width, height=height)
    assert package.bytes() == before


def test_derived_extent_beyond_64_bits_refused():
    package = core.Package(build())
    with pytest.raises(ValueError, match="^Image extent exceeds the 64-bit range$"):
        package.part("/word/document.xml").add_image(png(1, 0xFFFF_FFFF, pixels=False), width=2**62)
    assert package.part_names() == core.Package(build()).part_names()


def test_given_content_type_wins():
    package, drawing = add(png(100, 50), content_type="image/jpeg")
    assert extent(drawing) == (952500, 476250)
    assert package.content_type("/word/media/image1.jpeg") == "image/jpeg"


DOC_WITH_IDS = (
    f'<w:document xmlns:w="{W}" xmlns:wp="{WP}"><w:body><w:p><w:r><w:drawing><wp:inline>'
    '<wp:docPr id="3" name="a"/></wp:inline></w:drawing><w:drawing><wp:inline><wp:docPr id="17"/>'
    '</wp:inline></w:drawing><w:drawing><wp:inline><wp:docPr id="x99"/><wp:docPr id="-40"/>'
    '<wp:docPr id="+5"/><wp:docPr id="99999999999"/></wp:inline></w:drawing></w:r></w:p></w:body>'
    "</w:document>"
).encode()


def test_drawing_ids_continue_from_stories():
    package = core.Package(build(document=DOC_WITH_IDS))
    part = package.part("/word/document.xml")
    first, second = part.add_image(png(1, 1)), part.add_image(gif(1, 1))
    assert '<wp:docPr id="18" name="Picture 18"' in first.bytes().decode()
    assert '<wp:docPr id="19" name="Picture 19"' in second.bytes().decode()
    assert package.part_names().count("/word/media/image1.png") == 1
    assert "/word/media/image1.gif" in package.part_names()


def test_largest_drawing_id_is_never_wrapped():
    top = (
        f'<w:document xmlns:w="{W}" xmlns:wp="{WP}"><w:body><w:p><w:r><w:drawing><wp:inline>'
        '<wp:docPr id="4294967294"/></wp:inline></w:drawing></w:r></w:p></w:body></w:document>'
    ).encode()
    package = core.Package(build(document=top))
    part = package.part("/word/document.xml")
    with pytest.raises(ValueError, match="^Drawing ids are exhausted$"):
        part.add_image(png(1, 1))
    full = top.replace(b"4294967294", b"4294967295")
    package = core.Package(build(document=full))
    before = package.bytes()
    with pytest.raises(ValueError, match="^Drawing ids are exhausted$"):
        package.part("/word/document.xml").add_image(png(1, 1))
    assert package.bytes() == before


def test_media_names_skip_taken_in_any_case():
    data = build(
        parts={
            "/word/media/IMAGE1.PNG": ("image/png", b"a"),
            "/word/media/image2.png": ("image/png", b"b"),
        }
    )
    package = core.Package(data)
    package.part("/word/document.xml").add_image(png(2, 2))
    assert "/word/media/image3.png" in package.part_names()


def test_relationship_comes_from_the_called_part():
    header = f'<w:hdr xmlns:w="{W}"><w:p/></w:hdr>'.encode()
    data = build(
        parts={"/word/header1.xml": (CT + "header+xml", header)},
        rels={"/word/document.xml": [("rIdH", REL + "header", "header1.xml")]},
    )
    package = core.Package(data)
    package.part("/word/header1.xml").add_image(png(3, 3))
    assert [r["target"] for r in package.relationships("/word/header1.xml")] == [
        "/word/media/image1.png"
    ]
    assert package.relationships("/word/document.xml")[0]["id"] == "rIdH"


def test_stale_part_and_argument_errors():
    package = core.Package(build())
    part = package.part("/word/document.xml")
    package.replace_part("/word/document.xml", package.read_part("/word/document.xml"))
    with pytest.raises(ReferenceError, match="^Package part was removed or replaced$"):
        part.add_image(png(1, 1))
    fresh = package.part("/word/document.xml")
    with pytest.raises(TypeError, match="data"):
        fresh.add_image("not bytes")
    with pytest.raises(TypeError, match="width"):
        fresh.add_image(png(1, 1), width=1.5)
    with pytest.raises(OverflowError):
        fresh.add_image(png(1, 1), width=2**63)
    with pytest.raises(ValueError):
        fresh.add_image(png(1, 1), description="\ud800")
    with pytest.raises(ValueError):
        fresh.add_image(png(1, 1), content_type="image/\udc00")
    assert not any("/media/" in name for name in package.part_names())


def test_signed_package_moves_only_the_counter():
    data = build(parts={"/_xmlsignatures/sig1.xml": (SIGNATURE_CT, b"<s/>")})
    package = core.Package(data)
    with pytest.raises(ValueError, match="^Signed packages are read-only"):
        package.part("/word/document.xml").add_image(png(1, 1))
    assert package.bytes() == data


def test_python_docx_reads_inline_size():
    package = core.Package(build())
    drawing = package.part("/word/document.xml").add_image(png(100, 50))
    tree = package.xml("/word/document.xml")
    run = next(n for n in tree.element_ids() if tree.qname(n) == (W, "r"))
    tree.insert_xml(run, 0, drawing.bytes())
    document = docx.Document(io.BytesIO(package.bytes()))
    (shape,) = document.inline_shapes
    assert (shape.width, shape.height) == (952500, 476250)
    blob = document.part.related_parts[
        shape._inline.graphic.graphicData.pic.blipFill.blip.embed
    ].blob
    assert blob == png(100, 50)
