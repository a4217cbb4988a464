"""Core properties through NativeProperties: the sixteen names, the part found
by the package relationship or created on demand, values read, written,
listed and removed, and the refusals with the package left as it was."""

import io

import docx
import pytest

import quorvel._core as core
from minidocx import build

CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
DC = "http://purl.org/dc/elements/1.1/"
DCTERMS = "http://purl.org/dc/terms/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
CORE_TYPE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
CORE_CT = "application/vnd.openxmlformats-package.core-properties+xml"


def with_core(body: str, ct: str = CORE_CT, external: bool = False):
    xml = (
        f'<cp:coreProperties xmlns:cp="{CP}" xmlns:dc="{DC}" xmlns:dcterms="{DCTERMS}" '
        f'xmlns:xsi="{XSI}">{body}</cp:coreProperties>'
    ).encode()
    rel = (
        ("rIdCore", CORE_TYPE, "http://example.com/core.xml", "External")
        if external
        else ("rIdCore", CORE_TYPE, "docProps/core.xml")
    )
    return core.Package(build(parts={"/docProps/core.xml": (ct, xml)}, rels={"/": [rel]}))


def part_text(package, name="/docProps/core.xml"):
    return package.read_part(name).decode()


def test_missing_part_reads_create_nothing():
    package = core.Package(build())
    props = core.NativeProperties(package)
    with pytest.raises(KeyError) as raised:
        props.get("title")
    assert raised.value.args == ("title",)
    assert props.keys() == []
    with pytest.raises(KeyError):
        props.remove("title")
    assert "/docProps/core.xml" not in package.part_names()
    assert package.bytes() == build()


def test_set_creates_part_and_relationship():
    package = core.Package(build())
    props = core.NativeProperties(package)
    props.set("title", "Report")
    assert package.content_type("/docProps/core.xml") == CORE_CT
    rels = [r for r in package.relationships("/") if r["type"] == CORE_TYPE]
    assert [(r["target"], r["target_mode"]) for r in rels] == [("/docProps/core.xml", "Internal")]
    assert part_text(package) == (
        f'<cp:coreProperties xmlns:cp="{CP}"><dc:title xmlns:dc="{DC}">Report</dc:title></cp:coreProperties>'
    )
    assert props.get("title") == "Report"


def test_name_taken_in_other_case_gets_number():
    data = build(parts={"/docProps/CORE.xml": ("application/xml", b"<x/>")})
    package = core.Package(data)
    core.NativeProperties(package).set("creator", "Ann")
    assert package.content_type("/docProps/core1.xml") == CORE_CT


def test_dates_carry_w3cdtf_once():
    package = core.Package(build())
    props = core.NativeProperties(package)
    props.set("created", "2024-01-02T03:04:05Z")
    props.set("created", "not a date")
    text = part_text(package)
    assert text.count("xsi:type") == 1 and 'xsi:type="dcterms:W3CDTF"' in text
    assert props.get("created") == "not a date"


def test_set_existing_date_under_other_prefix_binds_dcterms():
    package = with_core(f'<t:created xmlns:t="{DCTERMS}">x</t:created>')
    core.NativeProperties(package).set("created", "2020-01-01T00:00:00Z")
    text = part_text(package)
    assert f'xmlns:dcterms="{DCTERMS}"' in text and 'xsi:type="dcterms:W3CDTF"' in text


def test_new_property_appends_after_existing_children():
    package = with_core("<cp:keywords>k</cp:keywords>")
    props = core.NativeProperties(package)
    props.set("title", "T")
    assert props.keys() == ["keywords", "title"]


def test_keys_skip_foreign_and_keep_order():
    package = with_core(
        '<dc:title>a</dc:title><x:title xmlns:x="urn:x">b</x:title>'
        "<cp:keywords>c</cp:keywords><cp:title>d</cp:title>"
    )
    assert core.NativeProperties(package).keys() == ["title", "keywords"]


def test_get_joins_direct_text_pieces():
    package = with_core("<dc:title>ab<b>x</b>cd</dc:title>")
    assert core.NativeProperties(package).get("title") == "abcd"


def test_remove():
    package = with_core("<dc:title>a</dc:title><dc:subject>b</dc:subject>")
    props = core.NativeProperties(package)
    props.remove("title")
    assert props.keys() == ["subject"]
    with pytest.raises(KeyError) as raised:
        props.remove("title")
    assert raised.value.args == ("title",)


@pytest.mark.parametrize(
    "call", [lambda p: p.get("Title"), lambda p: p.set("Title", "x"), lambda p: p.remove("Title")]
)
def test_unknown_name(call):
    with pytest.raises(KeyError) as raised:
        call(core.NativeProperties(core.Package(build())))
    assert raised.value.args == ("Unknown core property Title",)


@pytest.mark.parametrize(
    ("make", "message"),
    [
        (
            lambda: with_core("<dc:creator>a</dc:creator><dc:creator>b</dc:creator>"),
            "Multiple creator values",
        ),
        (lambda: with_core("", external=True), "Core properties must be an internal part"),
        (lambda: with_core("", ct="application/xml"), "Unexpected core-properties part structure"),
    ],
)
@pytest.mark.parametrize(
    "call",
    [lambda p: p.get("creator"), lambda p: p.set("creator", "x"), lambda p: p.remove("creator")],
)
def test_refusals_leave_package_unchanged(make, message, call):
    package = make()
    before = package.bytes()
    with pytest.raises(ValueError) as raised:
        call(core.NativeProperties(package))
    assert raised.value.args == (message,)
    assert package.bytes() == before


def test_two_core_relationships():
    xml = f'<cp:coreProperties xmlns:cp="{CP}"/>'.encode()
    data = build(
        parts={"/docProps/core.xml": (CORE_CT, xml)},
        rels={
            "/": [("r1", CORE_TYPE, "docProps/core.xml"), ("r2", CORE_TYPE, "docProps/core.xml")]
        },
    )
    with pytest.raises(ValueError, match="^Multiple core-properties relationships$"):
        core.NativeProperties(core.Package(data)).keys()


def test_illegal_character_and_lone_surrogate_refused():
    package = core.Package(build())
    props = core.NativeProperties(package)
    with pytest.raises(ValueError, match="Illegal XML character"):
        props.set("title", "a\x01")
    with pytest.raises(ValueError):
        props.set("title", "a\ud800")
    with pytest.raises(ValueError):
        props.get("ti\udc00tle")
    assert package.bytes() == build()


def test_python_docx_reads_written_properties():
    package = core.Package(build(rels={"/word/document.xml": []}))
    props = core.NativeProperties(package)
    for name, value in [
        ("title", "Quarterly"),
        ("creator", "Ann"),
        ("keywords", "k1, k2"),
        ("created", "2024-05-06T07:08:09Z"),
        ("revision", "3"),
    ]:
        props.set(name, value)
    document = docx.Document(io.BytesIO(package.bytes()))
    cp = document.core_properties
    assert (cp.title, cp.author, cp.keywords, cp.revision) == ("Quarterly", "Ann", "k1, k2", 3)
    assert cp.created.isoformat().startswith("2024-05-06T07:08:09")


def test_python_docx_written_properties_read_back():
    source = docx.Document()
    source.core_properties.title = "From python-docx"
    source.core_properties.subject = "S"
    buffer = io.BytesIO()
    source.save(buffer)
    package = core.Package(buffer.getvalue())
    props = core.NativeProperties(package)
    assert props.get("title") == "From python-docx"
    assert props.get("subject") == "S"
