"""The README's "What it does not do", one group of rows per statement, in
the section's order. Each row does what its statement describes and checks
the outcome: what is refused, with which exception and message, and what is
silently ignored or left out. The first test ties the groups to the
section: the same statements in the same order, and each statement names
exactly the exceptions its rows raise, so neither the section nor the
behaviour can change alone."""

from __future__ import annotations

import io
import json
import re
import tempfile
import zipfile
from pathlib import Path
from typing import NamedTuple

import pytest

import quorvel._core as core
from helpers import REL, SIGNED_PACKAGE, STRICT_OFFICE, R, W
from minidocx import CT, build

ROOT = Path(__file__).resolve().parents[1]
MAIN = "/word/document.xml"
OBJ = "\ufffc"

# The opening words of each statement of the section, in its order.
STRICT = "Strict-format documents"
COMPARE = "`compare` compares"
STORY_TEXT = "A story's text"
TEXT_EDITS = "Text edits"
STALE = "A range goes stale"
SIGNED = "Signed packages"
NOT_OPENED = "It does not open"
STATEMENTS = (STRICT, COMPARE, STORY_TEXT, TEXT_EDITS, STALE, SIGNED, NOT_OPENED)


class Raises(NamedTuple):
    error: type[BaseException]
    message: str


BOUNDARY = Raises(NotImplementedError, "Range touches a revision, hyperlink or opaque XML boundary")
OPAQUE_PARAGRAPH = Raises(
    NotImplementedError, "Content controls, textboxes and moves are unsupported"
)
ONE_PARAGRAPH = Raises(NotImplementedError, "Cross-paragraph replacement is unsupported")
DEPENDENCIES = Raises(
    NotImplementedError, "Changed content or formatting dependencies are unsupported"
)
STALE_RANGE = Raises(ReferenceError, "Text range is stale; find or select it again")
READ_ONLY = Raises(ValueError, "Signed packages are read-only")

# ---- small documents ----

STRICT_W = "http://purl.oclc.org/ooxml/wordprocessingml/main"
VML = "urn:schemas-microsoft-com:vml"
MATH = "http://schemas.openxmlformats.org/officeDocument/2006/math"
CORE_REL = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x00\x00\x00\x00"


def r(text: str) -> str:
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def p(*inner: str) -> str:
    return "<w:p>" + "".join(x if x.startswith("<") else r(x) for x in inner) + "</w:p>"


def document(body: str, extra: str = "") -> bytes:
    return (
        f'<w:document xmlns:w="{W}" xmlns:r="{R}" xmlns:v="{VML}" xmlns:m="{MATH}">{extra}'
        f"<w:body>{body}</w:body></w:document>"
    ).encode()


def package(body: str, parts=None, rels=None, extra: str = "") -> core.Package:
    return core.Package(build(document=document(body, extra), parts=parts, rels=rels))


def story(package: core.Package) -> core.NativeStory:
    xml = package.xml(package.main_part)
    body = next(c for c in xml.element_children(xml.root) if xml.qname(c) == (W, "body"))
    return core.NativeStory(xml, body)


def text_of(body: str) -> str:
    return story(package(body)).text


def edited(body: str, start: int, end: int, new: str = "X") -> str:
    """The story's text after replacing [start, end) with `new`."""
    s = story(package(body))
    s.range(start, end).replace(new)
    return s.text


def tracked(body: str, word: str, rels=None) -> list[int]:
    s = story(package(body, rels=rels))
    return core.revisions_replace(s, s.find(word), "X", "Ann")


# A hyperlink of one run, as LibreOffice and python-docx write them:
# "See the quick fox now", the link over "the quick fox" (4-17).
LINK_RELS = {MAIN: [("rId5", REL + "hyperlink", "https://example.com", "External")]}
LINKED = p("See ", f'<w:hyperlink r:id="rId5">{r("the quick fox")}</w:hyperlink>', " now")


def link_edit(start: int, end: int) -> str:
    s = story(package(LINKED, rels=LINK_RELS))
    s.range(start, end).replace("X")
    return s.text


def python_docx_link_edit() -> str:
    """A paragraph with a hyperlink made with python-docx; replaces a word of
    the link's text."""
    docx = pytest.importorskip("docx")
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    made = docx.Document()
    paragraph = made.add_paragraph("See ")
    link = OxmlElement("w:hyperlink")
    link.set(
        qn("r:id"), made.part.relate_to("https://example.com", RELATIONSHIP_TYPE.HYPERLINK, True)
    )
    run = OxmlElement("w:r")
    text = OxmlElement("w:t")
    text.text = "the quick fox"
    run.append(text)
    link.append(run)
    paragraph._p.append(link)
    paragraph.add_run(" now.")
    out = io.BytesIO()
    made.save(out)
    s = story(core.Package(out.getvalue()))
    assert "See the quick fox now." in s.text
    span = s.find("quick")
    assert span is not None
    span.replace("slow")
    return s.text


FIELD = (
    '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>'
    f'<w:r><w:fldChar w:fldCharType="separate"/></w:r>{r("12")}'
    '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
)
# "page 12 end": the field's result "12" at 5-7.
WITH_FIELD = p("page ", FIELD, " end")
INSERTED = p("one ", f'<w:ins w:id="1" w:author="a">{r("two three")}</w:ins>', " four")
TEXT_BOX = (
    "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>"
    f"{p('boxed')}</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"
)

# Elements that stand as one U+FFFC in the text of "a ", the element, " b".
OPAQUE = {
    "inline content control": f"<w:sdt><w:sdtContent>{r('inside')}</w:sdtContent></w:sdt>",
    "custom XML": f'<w:customXml w:uri="urn:x" w:element="name">{r("inside")}</w:customXml>',
    "smart tag": f'<w:smartTag w:uri="urn:x" w:element="name">{r("inside")}</w:smartTag>',
    "math zone": "<m:oMath><m:r><m:t>inside</m:t></m:r></m:oMath>",
    "move": f'<w:moveTo w:id="1" w:author="a">{r("inside")}</w:moveTo>',
    "drawing": "<w:r><w:drawing/></w:r>",
    "text box": TEXT_BOX.replace("boxed", "inside"),
}


def find_in(inner: str, word: str = "inside") -> tuple[str, bool]:
    """The text of a paragraph holding `inner`, and whether `find` sees `word`."""
    s = story(package(p("a ", inner, " b")))
    return s.text, s.find(word) is not None


def replace_all(s: core.NativeStory, word: str, new: str) -> str:
    """Replaces every match, finding each next one after the last replacement."""
    span = s.find(word)
    while span is not None:
        span = s.find(word, span.replace(new).end)
    return s.text


def contract_replace_all() -> tuple[str, int]:
    """A replace-all over a body whose second clause is in a content control:
    its "Buyer" stays, unseen."""
    clause = f"<w:sdt><w:sdtContent>{p('The Buyer pays.')}</w:sdtContent></w:sdt>"
    s = story(package(p("The Buyer signs.") + clause + p("The Buyer keeps a copy.")))
    text = replace_all(s, "Buyer", "Purchaser")
    return text, s.xml.bytes().count(b"Buyer")


def stale_after_collecting() -> None:
    s = story(package(p("a cat and a cat")))
    first = s.find("cat")
    second = s.find("cat", first.end)
    first.replace("dog")
    second.replace("dog")


def stale_after_xml_edit() -> None:
    s = story(package(p("a cat") + p("b")))
    span = s.find("cat")
    s.xml.set_attribute(s.xml.root, "", "x", "1")
    span.replace("dog")


def stale_text_after_other_range() -> str:
    s = story(package(p("a cat")))
    span = s.find("cat")
    s.find("a").replace("A")
    return span.text


def stale_after_bookmark() -> None:
    s = story(package(p("a cat")))
    span = s.find("cat")
    core.NativeBookmarks(s).add(s.find("a"), "mark")
    span.replace("dog")


def strict_package() -> core.Package:
    data = build(
        document=(
            f'<w:document xmlns:w="{STRICT_W}"><w:body><w:p><w:r><w:t>Body</w:t></w:r></w:p>'
            "</w:body></w:document>"
        ).encode(),
        office_type=STRICT_OFFICE,
    )
    return core.Package(data)


def strict_round_trip() -> tuple[bool, bool]:
    original = strict_package()
    report = json.loads(core.validate_package(original))
    return "issues" in report, core.Package(original.bytes()).bytes() == original.bytes()


def strict_story() -> None:
    xml = strict_package().xml(MAIN)
    core.NativeStory(xml, xml.element_children(xml.root)[0])


def strict_compare() -> None:
    original = strict_package()
    core.compare(original, core.Package(original.bytes()), "Ann")


# Each other part a comparison takes a census of: (part name, content type,
# relationship type, original bytes, revised bytes).
HDR = f'<w:hdr xmlns:w="{W}">{p("Head")}</w:hdr>'
FTR = f'<w:ftr xmlns:w="{W}">{p("Foot")}</w:ftr>'
NOTES = f'<w:footnotes xmlns:w="{W}"><w:footnote w:id="1">{p("Note")}</w:footnote></w:footnotes>'
COMMENTS = (
    f'<w:comments xmlns:w="{W}"><w:comment w:id="0" w:author="a">{p("Hm")}</w:comment></w:comments>'
)
STYLES = f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="A"/></w:styles>'
NUMBERING = (
    f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0">'
    '<w:start w:val="1"/></w:lvl></w:abstractNum></w:numbering>'
)
SETTINGS = f'<w:settings xmlns:w="{W}"><w:zoom w:percent="100"/></w:settings>'
CENSUSED = {
    "comments": ("/word/comments.xml", "comments", COMMENTS, COMMENTS.replace("Hm", "Ok")),
    "styles": ("/word/styles.xml", "styles", STYLES, STYLES.replace('"A"', '"B"')),
    "numbering": ("/word/numbering.xml", "numbering", NUMBERING, NUMBERING.replace('"1"', '"2"')),
    "settings": ("/word/settings.xml", "settings", SETTINGS, SETTINGS.replace("100", "120")),
    "header": ("/word/header1.xml", "header", HDR, HDR.replace("Head", "Top")),
    "footer": ("/word/footer1.xml", "footer", FTR, FTR.replace("Foot", "Bottom")),
    "notes": ("/word/footnotes.xml", "footnotes", NOTES, NOTES.replace("Note", "Gloss")),
    "media": ("/word/media/image1.png", "image", PNG, PNG[:-1] + b"\x01"),
}


def with_part(kind: str, revised: bool, body: str = p("hello world")) -> core.Package:
    name, rel, old, new = CENSUSED[kind]
    data = new if revised else old
    content = data if isinstance(data, bytes) else data.encode()
    content_type = "image/png" if kind == "media" else CT + rel + "+xml"
    return package(
        body,
        parts={name: (content_type, content)},
        rels={MAIN: [("rId9", REL + rel, name.removeprefix("/word/"))]},
    )


def compare_censused(kind: str) -> None:
    core.compare(with_part(kind, False), with_part(kind, True, p("hello there")), "Ann")


def compare_relationship_added() -> None:
    extra = {MAIN: [("rId8", REL + "attachedTemplate", "file:///t.dotx", "External")]}
    core.compare(package(p("hello world")), package(p("hello there"), rels=extra), "Ann")


# Parts outside the census and the settings' revision-save ids: one document
# as the original, one that differs there as the revised.
CORE_CT = "application/vnd.openxmlformats-package.core-properties+xml"
APP_CT = "application/vnd.openxmlformats-officedocument.extended-properties+xml"


def described(
    title="Old", pages="1", rsid="00AA0000", link="https://a.example", words="hello world"
):
    core_xml = (
        '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/'
        'core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">'
        f"<dc:title>{title}</dc:title></cp:coreProperties>"
    )
    app_xml = (
        '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
        f'extended-properties"><Pages>{pages}</Pages></Properties>'
    )
    settings = (
        f'<w:settings xmlns:w="{W}"><w:rsids><w:rsidRoot w:val="{rsid}"/></w:rsids></w:settings>'
    )
    link_run = f'<w:hyperlink r:id="rIdL">{r("site")}</w:hyperlink>'
    header = f'<w:hdr xmlns:w="{W}" xmlns:r="{R}">{p(link_run)}</w:hdr>'
    sect = '<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/></w:sectPr>'
    return package(
        p(words) + sect,
        parts={
            "/docProps/core.xml": (CORE_CT, core_xml.encode()),
            "/docProps/app.xml": (APP_CT, app_xml.encode()),
            "/word/settings.xml": (CT + "settings+xml", settings.encode()),
            "/word/header1.xml": (CT + "header+xml", header.encode()),
        },
        rels={
            "/": [
                ("rIdC", CORE_REL, "docProps/core.xml"),
                ("rIdA", REL + "extended-properties", "docProps/app.xml"),
            ],
            MAIN: [
                ("rIdS", REL + "settings", "settings.xml"),
                ("rIdH", REL + "header", "header1.xml"),
            ],
            "/word/header1.xml": [("rIdL", REL + "hyperlink", link, "External")],
        },
    )


def compare_ignoring(**revised) -> tuple[bool, str]:
    """Whether the result keeps every part and relationship of the original
    but the main part, and the result's body text."""
    original = described()
    result = core.compare(original, described(words="hello there", **revised), "Ann")
    kept = all(
        result.read_part(name) == original.read_part(name)
        and result.relationships(name) == original.relationships(name)
        for name in original.part_names()
        if name != MAIN and not name.endswith(".rels")
    )
    return kept, story(result).text


def compare_body(old: str, new: str, extra: str = "") -> None:
    core.compare(package(old), package(new, extra=extra), "Ann")


def compare_dangling() -> None:
    sect = '<w:sectPr><w:headerReference w:type="default" r:id="rId9"/></w:sectPr>'
    rels = {MAIN: [("rId9", REL + "header", "header1.xml")]}
    core.compare(package(p("a") + sect, rels=rels), package(p("b") + sect, rels=rels), "Ann")


def signed_package() -> bytes:
    return build(parts={"/_xmlsignatures/sig1.xml": (SIGNATURE_CT, b"<s/>")})


def compare_signed() -> None:
    data = signed_package()
    core.compare(core.Package(data), core.Package(data), "Ann")


def signed_edit(edit) -> None:
    original = signed_package()
    signed = core.Package(original)
    try:
        edit(signed)
    finally:
        assert signed.bytes() == original


def signed_saves_unchanged() -> bool:
    original = signed_package()
    signed = core.Package(original)
    assert story(signed).text == "Body"
    with tempfile.TemporaryDirectory() as folder:
        signed.save(f"{folder}/signed.docx")
        return Path(folder, "signed.docx").read_bytes() == original


def original_view_edit() -> None:
    xml = package(p("a b")).xml(MAIN)
    core.NativeStory(xml, xml.root, "original").range(0, 1).replace("c")


def across_paragraphs(add) -> None:
    """`add(package, story, range)` over "ne\ntw" of "one", "two"."""
    pk = package(p("one") + p("two"))
    s = story(pk)
    add(pk, s, s.range(1, 5))


def table(*cells: str) -> str:
    return (
        "<w:tbl><w:tr>" + "".join(f"<w:tc>{p(c)}</w:tc>" for c in cells) + "</w:tr></w:tbl><w:p/>"
    )


def main_of(content_type: str) -> bytes:
    return build(parts={MAIN: (content_type, document(p("Body")))})


def missing_main() -> bytes:
    data = build()
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as archive:
        for entry in source.infolist():
            if entry.filename != MAIN.lstrip("/"):
                archive.writestr(entry, source.read(entry))
    return out.getvalue()


DOCTYPE = b'<!DOCTYPE w:document [<!ENTITY e "x">]>' + document(p("&e;"))


def doctype_read() -> None:
    opened = core.Package(build(document=DOCTYPE))
    opened.xml(MAIN)


def doctype_saves_unchanged() -> bool:
    opened = core.Package(build(document=DOCTYPE))
    return (
        opened.read_part(MAIN) == DOCTYPE
        and core.Package(opened.bytes()).read_part(MAIN) == DOCTYPE
    )


# ---- the rows: (statement, name, what to do, its outcome) ----
ROWS = [
    # Strict: opens, validates and saves; no body story; compare refuses.
    (STRICT, "opens, validates and saves", strict_round_trip, (True, True)),
    (
        STRICT,
        "no body story",
        strict_story,
        Raises(ValueError, "Expected a Word story container or paragraph"),
    ),
    (
        STRICT,
        "compare refuses it",
        strict_compare,
        Raises(
            NotImplementedError,
            "Changed document-root attributes or non-Transitional vocabulary are unsupported",
        ),
    ),
    # compare: refusals, the census, what it ignores.
    (
        COMPARE,
        "refuses tracked changes",
        lambda: compare_body(p("a"), p("a", f'<w:ins w:id="1" w:author="x">{r("b")}</w:ins>')),
        Raises(NotImplementedError, "Resolve existing revisions before comparing documents"),
    ),
    *[
        (
            COMPARE,
            f"refuses a changed {kind} part",
            lambda kind=kind: compare_censused(kind),
            DEPENDENCIES,
        )
        for kind in CENSUSED
    ],
    (COMPARE, "refuses a changed relationship", compare_relationship_added, DEPENDENCIES),
    (
        COMPARE,
        "ignores a changed title",
        lambda: compare_ignoring(title="New"),
        (True, "hello there"),
    ),
    (
        COMPARE,
        "ignores a changed page count",
        lambda: compare_ignoring(pages="7"),
        (True, "hello there"),
    ),
    (
        COMPARE,
        "ignores changed revision-save ids",
        lambda: compare_ignoring(rsid="00BB1111"),
        (True, "hello there"),
    ),
    (
        COMPARE,
        "ignores a changed link target in a header",
        lambda: compare_ignoring(link="https://b.example"),
        (True, "hello there"),
    ),
    (
        COMPARE,
        "refuses content beside the body",
        lambda: compare_body(p("a"), p("a"), extra="<w:background/>"),
        Raises(NotImplementedError, "Extra document-root content is unsupported"),
    ),
    (
        COMPARE,
        "refuses changed section properties",
        lambda: compare_body(
            p("a") + '<w:sectPr><w:pgSz w:w="1"/></w:sectPr>',
            p("a") + '<w:sectPr><w:pgSz w:w="2"/></w:sectPr>',
        ),
        Raises(
            NotImplementedError, "Changed opaque body content or section properties are unsupported"
        ),
    ),
    (
        COMPARE,
        "refuses a changed paragraph that holds a drawing",
        lambda: compare_body(p("a ", OPAQUE["drawing"], " b"), p("a ", OPAQUE["drawing"], " c")),
        Raises(
            NotImplementedError,
            "Changed paragraphs with drawings or other opaque content are unsupported",
        ),
    ),
    (
        COMPARE,
        "refuses a changed table structure",
        lambda: compare_body(p("x") + table("a", "b"), p("x") + table("a", "b", "c")),
        Raises(NotImplementedError, "Changed table row structure is unsupported"),
    ),
    (
        COMPARE,
        "refuses an added hyperlink",
        lambda: compare_body(
            p("go here"), p("go ", f'<w:hyperlink w:anchor="x">{r("here")}</w:hyperlink>')
        ),
        Raises(NotImplementedError, "Changed fields are unsupported"),
    ),
    (
        COMPARE,
        "refuses a removed field",
        lambda: compare_body(p("a ", FIELD), p("a 12")),
        Raises(NotImplementedError, "Changed fields are unsupported"),
    ),
    (
        COMPARE,
        "refuses a comment reference copied twice",
        lambda: compare_body(
            p("see ", '<w:r><w:t>x</w:t><w:commentReference w:id="3"/></w:r>'),
            p("see ", '<w:r><w:t>y</w:t><w:commentReference w:id="3"/></w:r>'),
        ),
        Raises(NotImplementedError, "Duplicated comment or note references are unsupported"),
    ),
    (
        COMPARE,
        "a relationship to a missing part",
        compare_dangling,
        Raises(KeyError, "'No such OPC part: /word/header1.xml'"),
    ),
    (COMPARE, "a signed original", compare_signed, READ_ONLY),
    # A story's text: every other element one U+FFFC, its text unseen.
    *[
        (
            STORY_TEXT,
            f"{name} is one U+FFFC",
            lambda inner=inner: find_in(inner),
            (f"a {OBJ} b", False),
        )
        for name, inner in OPAQUE.items()
    ],
    (
        STORY_TEXT,
        "a content control around paragraphs is one U+FFFC",
        lambda: text_of(
            p("one") + f"<w:sdt><w:sdtContent>{p('two')}</w:sdtContent></w:sdt>" + p("three")
        ),
        f"one\n{OBJ}\nthree",
    ),
    (
        STORY_TEXT,
        "table cells, hyperlinks, field results and insertions are in it",
        lambda: text_of(table("cell", "x") + LINKED + WITH_FIELD + INSERTED),
        "cell\nx\n\nSee the quick fox now\npage 12 end\none two three four",
    ),
    (
        STORY_TEXT,
        "a replace-all passes over a content control",
        contract_replace_all,
        ("The Purchaser signs.\n" + OBJ + "\nThe Purchaser keeps a copy.", 1),
    ),
    # Text edits.
    (
        TEXT_EDITS,
        "a paragraph that holds a content control",
        lambda: edited(p("before ", OPAQUE["inline content control"], " after"), 0, 6),
        OPAQUE_PARAGRAPH,
    ),
    (
        TEXT_EDITS,
        "a paragraph that holds a text box",
        lambda: edited(p("left ", TEXT_BOX, " right"), 0, 4),
        OPAQUE_PARAGRAPH,
    ),
    (
        TEXT_EDITS,
        "a paragraph that holds a move",
        lambda: edited(p("keep ", OPAQUE["move"]), 0, 4),
        OPAQUE_PARAGRAPH,
    ),
    (TEXT_EDITS, "a word of a one-run hyperlink", lambda: link_edit(8, 13), BOUNDARY),
    (TEXT_EDITS, "a word of a hyperlink made with python-docx", python_docx_link_edit, BOUNDARY),
    (TEXT_EDITS, "a whole hyperlink's text", lambda: link_edit(4, 17), BOUNDARY),
    (TEXT_EDITS, "a range across a hyperlink's edge", lambda: link_edit(0, 8), BOUNDARY),
    (TEXT_EDITS, "an empty range inside a hyperlink", lambda: link_edit(8, 8), BOUNDARY),
    (
        TEXT_EDITS,
        "an empty range at a hyperlink's start",
        lambda: link_edit(4, 4),
        "See Xthe quick fox now",
    ),
    (
        TEXT_EDITS,
        "an empty range at a hyperlink's end",
        lambda: link_edit(17, 17),
        "See the quick foxX now",
    ),
    (
        TEXT_EDITS,
        "a word of a hyperlink, tracked",
        lambda: tracked(LINKED, "quick", LINK_RELS),
        BOUNDARY,
    ),
    (TEXT_EDITS, "a word of a tracked insertion", lambda: edited(INSERTED, 8, 13), BOUNDARY),
    (
        TEXT_EDITS,
        "a word of a tracked insertion, tracked",
        lambda: tracked(INSERTED, "three"),
        BOUNDARY,
    ),
    (
        TEXT_EDITS,
        "an empty range inside a tracked insertion",
        lambda: edited(INSERTED, 6, 6),
        BOUNDARY,
    ),
    (
        TEXT_EDITS,
        "a range that holds a drawing",
        lambda: edited(p("pic ", OPAQUE["drawing"], " here"), 2, 7),
        BOUNDARY,
    ),
    (
        TEXT_EDITS,
        "a range that holds a smart tag",
        lambda: edited(p("a ", OPAQUE["smart tag"], " b"), 0, 3),
        BOUNDARY,
    ),
    (
        TEXT_EDITS,
        "a range across one end of a field",
        lambda: edited(WITH_FIELD, 6, 9),
        Raises(NotImplementedError, "Range crosses a field boundary"),
    ),
    (TEXT_EDITS, "a range inside a field's result", lambda: edited(WITH_FIELD, 5, 7), "page X end"),
    (TEXT_EDITS, "a range that takes a whole field", lambda: edited(WITH_FIELD, 3, 8), "pagXend"),
    (
        TEXT_EDITS,
        "a range across table cells",
        lambda: edited(table("aa", "bb"), 1, 4),
        Raises(NotImplementedError, "Range crosses a table/container boundary"),
    ),
    (
        TEXT_EDITS,
        "an edit through the original view",
        original_view_edit,
        Raises(NotImplementedError, "Original text view is read-only"),
    ),
    (
        TEXT_EDITS,
        "a comment across paragraphs",
        lambda: across_paragraphs(lambda pk, s, span: core.NativeComments(pk).add(span, "c", "A")),
        ONE_PARAGRAPH,
    ),
    (
        TEXT_EDITS,
        "a hyperlink across paragraphs",
        lambda: across_paragraphs(
            lambda pk, s, span: core.NativeHyperlinks(pk, s).add(span, "https://example.com")
        ),
        ONE_PARAGRAPH,
    ),
    (
        TEXT_EDITS,
        "a bookmark across paragraphs",
        lambda: across_paragraphs(lambda pk, s, span: core.NativeBookmarks(s).add(span, "b")),
        ONE_PARAGRAPH,
    ),
    # Stale ranges.
    (STALE, "collecting every match, then replacing", stale_after_collecting, STALE_RANGE),
    (STALE, "after an edit on the Xml", stale_after_xml_edit, STALE_RANGE),
    (STALE, "text after an edit through another range", stale_text_after_other_range, STALE_RANGE),
    (STALE, "after adding a bookmark", stale_after_bookmark, STALE_RANGE),
    (
        STALE,
        "finding each next match after the last replacement",
        lambda: replace_all(story(package(p("a cat and a cat") + p("cat"))), "cat", "dog"),
        "a dog and a dog\ndog",
    ),
    # Signed packages.
    (
        SIGNED,
        "a text edit",
        lambda: signed_edit(lambda pk: story(pk).find("Body").replace("X")),
        READ_ONLY,
    ),
    (
        SIGNED,
        "a tree edit",
        lambda: signed_edit(lambda pk: pk.xml(MAIN).set_attribute(pk.xml(MAIN).root, "", "x", "1")),
        READ_ONLY,
    ),
    (
        SIGNED,
        "a core property",
        lambda: signed_edit(lambda pk: core.NativeProperties(pk).set("title", "x")),
        Raises(ValueError, SIGNED_PACKAGE),
    ),
    (
        SIGNED,
        "a new part",
        lambda: signed_edit(lambda pk: pk.add_part("/x.xml", "application/xml", b"<x/>")),
        Raises(ValueError, SIGNED_PACKAGE),
    ),
    (SIGNED, "saves unchanged", signed_saves_unchanged, True),
    # What it does not open or parse.
    (
        NOT_OPENED,
        "an encrypted or binary file",
        lambda: core.Package(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504)),
        Raises(ValueError, "Encrypted/compound Office packages are unsupported"),
    ),
    *[
        (
            NOT_OPENED,
            f"a {kind} package",
            lambda ct=ct: core.Package(main_of(ct)),
            Raises(ValueError, "The officeDocument part is not a DOCX document main part"),
        )
        for kind, ct in {
            "macro-enabled (.docm)": "application/vnd.ms-word.document.macroEnabled.main+xml",
            "template (.dotx)": CT + "template.main+xml",
            "macro-enabled template (.dotm)": "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
            "theme": "application/vnd.openxmlformats-officedocument.theme+xml",
        }.items()
    ],
    (
        NOT_OPENED,
        "a missing main part",
        lambda: core.Package(missing_main()),
        Raises(KeyError, "'No such OPC part: /word/document.xml'"),
    ),
    (
        NOT_OPENED,
        "a part with a DOCTYPE",
        doctype_read,
        Raises(ValueError, "DTD processing is disabled"),
    ),
    (NOT_OPENED, "a package with a DOCTYPE part saves unchanged", doctype_saves_unchanged, True),
]


def readme_statements() -> list[str]:
    """The bullets of the README's "What it does not do", each joined into
    one line."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("\n## What it does not do\n", 1)[1].split("\n## ", 1)[0]
    bullets = re.split(r"^- ", section, flags=re.MULTILINE)[1:]
    return [" ".join(bullet.split()) for bullet in bullets]


def test_rows_follow_the_readme_statements():
    bullets = readme_statements()
    opening = [next((s for s in STATEMENTS if b.startswith(s)), b[:40]) for b in bullets]
    assert opening == list(STATEMENTS)
    for statement, bullet in zip(STATEMENTS, bullets, strict=True):
        named = set(re.findall(r"\b[A-Z]\w*Error\b", bullet))
        raised = {
            o.error.__name__ for s, _, _, o in ROWS if s == statement and isinstance(o, Raises)
        }
        assert named == raised, statement
        # A message the statement quotes is one its rows raise.
        for quoted in re.findall(r'\("([^"]+)"\)', bullet):
            assert any(
                isinstance(o, Raises) and o.message == quoted
                for s, _, _, o in ROWS
                if s == statement
            ), quoted


@pytest.mark.parametrize(
    "act, outcome",
    [pytest.param(act, outcome, id=f"{s}: {name}") for s, name, act, outcome in ROWS],
)
def test_row(act, outcome):
    if isinstance(outcome, Raises):
        with pytest.raises(outcome.error) as raised:
            act()
        assert str(raised.value) == outcome.message
    else:
        assert act() == outcome
