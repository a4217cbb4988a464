"""compare(): small documents that differ in one way each, the tracked
changes that turn one into the other, and every refusal."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

import quorvel._core as core
from compare_oracles import DATE, MAIN, compare, text
from helpers import REL, W
from minidocx import build

R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
STYLES_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"
HEADER_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"
LINK = REL + "hyperlink"
SECT = '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>'


def document(body, sect=SECT, root_attrs="", extra=""):
    return (
        f'<w:document xmlns:w="{W}" xmlns:r="{R_NS}"{root_attrs}>{extra}'
        f"<w:body>{body}{sect}</w:body></w:document>"
    ).encode()


def package(body, links=(), parts=None, **kwargs):
    rels = {MAIN: [(f"rId{i + 10}", LINK, target, "External") for i, target in enumerate(links)]}
    return core.Package(build(document=document(body, **kwargs), rels=rels, parts=parts))


def r(t, props=""):
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f'<w:r>{rpr}<w:t xml:space="preserve">{t}</w:t></w:r>'


def p(*runs, ppr=""):
    inner = "".join(x if x.startswith("<") else r(x) for x in runs)
    return f"<w:p>{f'<w:pPr>{ppr}</w:pPr>' if ppr else ''}{inner}</w:p>"


def table(*rows, tcpr=""):
    cells = "".join(
        "<w:tr>" + "".join(f"<w:tc>{tcpr}{p(c)}</w:tc>" for c in row) + "</w:tr>" for row in rows
    )
    return f"<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>{cells}</w:tbl>"


def elements(result, local):
    xml = result.xml(MAIN)
    return [i for i in xml.element_ids() if xml.qname(i) == (W, local)]


def main_bytes(result):
    return result.xml(MAIN).bytes().decode()


# ---- accepted differences ----

CASES = {
    "identical": (p("One two"), p("One two")),
    "changed word": (p("The cat sat."), p("The dog sat.")),
    "bold change": (p("Hello world"), p("Hello ", r("world", "<w:b/>"))),
    "style change": (p("Title"), p("Title", ppr='<w:pStyle w:val="Heading1"/>')),
    "paragraph inserted": (p("A") + p("C"), p("A") + p("B") + p("C")),
    "paragraph appended": (p("A") + p("B"), p("A") + p("B") + p("C")),
    "paragraph deleted": (p("A") + p("B") + p("C"), p("A") + p("C")),
    "paragraph split": (p("Hello big world"), p("Hello big") + p("world")),
    "paragraphs joined": (p("Hello big") + p("world"), p("Hello big world")),
    "split with an empty last paragraph": (p("Document"), p("D") + "<w:p/>"),
    "proofing marks in inserted text": (
        p("a b"),
        p("a ", '<w:proofErr w:type="spellStart"/>', "bx", '<w:proofErr w:type="spellEnd"/>'),
    ),
    "word in a table cell": (
        p("x") + table(["a b", "c"], ["d", "e"]) + p("y"),
        p("x") + table(["a z", "c"], ["d", "e"]) + p("y"),
    ),
    "several changes": (
        p("one two three") + p("four five") + p("six"),
        p("one 2 three") + p("four five six") + p("seven") + p("eight", "!"),
    ),
    "unicode": (p("naïve café 漢字"), p("naive café 漢字かな")),
    "line break and tab": (
        p("a", "<w:r><w:tab/></w:r>", "b"),
        p("a", "<w:r><w:br/></w:r>", "b"),
    ),
    "rsids only": (
        '<w:p w:rsidR="00AA0001"><w:r w:rsidR="00AA0002"><w:t>Same</w:t></w:r></w:p>',
        '<w:p w:rsidR="00BB0001"><w:r w:rsidR="00BB0002"><w:t>Same</w:t></w:r></w:p>',
    ),
}


@pytest.mark.parametrize("name", list(CASES))
def test_compare_gives_the_revised_text(name):
    old, new = CASES[name]
    compare(package(old), package(new))


def test_identical_documents_give_no_revision():
    original = package(p("One") + table(["a", "b"]) + p("Two"))
    result = compare(original, original)
    story = core.NativeStory(result.xml(MAIN), result.xml(MAIN).root)
    assert core.revision_ids(story) == []
    assert main_bytes(result) == original.xml(MAIN).bytes().decode()


def test_changed_word_is_one_deletion_and_one_insertion():
    result = compare(package(p("The cat sat.")), package(p("The ", r("dog", "<w:i/>"), " sat.")))
    xml = result.xml(MAIN)
    (deleted,) = elements(result, "del")
    (inserted,) = elements(result, "ins")
    assert xml.attribute(deleted, W, "author") == "Ann"
    assert xml.attribute(deleted, W, "date") == DATE
    assert "<w:delText" in xml.subtree_bytes(deleted).decode()
    assert b"<w:i/>" in xml.subtree_bytes(inserted)
    assert text(result) == "The dog sat."


def test_bold_change_records_the_old_run_properties():
    result = compare(package(p("Hello world")), package(p("Hello ", r("world", "<w:b/>"))))
    (change,) = elements(result, "rPrChange")
    xml = result.xml(MAIN)
    run = xml.parent(xml.parent(change))
    assert "world" in xml.subtree_bytes(run).decode()
    assert "Hello" not in xml.subtree_bytes(run).decode()
    assert elements(result, "ins") == elements(result, "del") == []


def test_style_change_records_the_old_paragraph_properties():
    result = compare(
        package(p("Title", ppr='<w:jc w:val="left"/>')),
        package(p("Title", ppr='<w:pStyle w:val="Heading1"/>')),
    )
    (change,) = elements(result, "pPrChange")
    data = main_bytes(result)
    assert '<w:pStyle w:val="Heading1"/>' in data
    assert 'w:jc w:val="left"' in result.xml(MAIN).subtree_bytes(change).decode()


def test_inserted_paragraph_takes_its_properties_without_a_change_record():
    result = compare(
        package(p("A") + p("C")),
        package(p("A") + p("B", ppr='<w:jc w:val="center"/>') + p("C")),
    )
    assert elements(result, "pPrChange") == []
    assert '<w:jc w:val="center"/>' in main_bytes(result)


def test_changed_hyperlink_target_replaces_the_field():
    link = '<w:hyperlink r:id="rId10"><w:r><w:t>here</w:t></w:r></w:hyperlink>'
    result = compare(
        package(p("Go ", link), links=["https://old.example/"]),
        package(p("Go ", link), links=["https://new.example/"]),
    )
    data = main_bytes(result)
    assert (
        '<w:delInstrText xml:space="preserve"> HYPERLINK "https://old.example/" </w:delInstrText>'
        in data
    )
    assert (
        '<w:instrText xml:space="preserve"> HYPERLINK "https://new.example/" </w:instrText>' in data
    )
    assert "w:hyperlink" not in data


def test_hyperlink_with_anchor_and_tooltip_becomes_a_field_instruction():
    old = '<w:hyperlink w:anchor="_Toc1" w:tooltip="tip"><w:r><w:t>one</w:t></w:r></w:hyperlink>'
    result = compare(package(p(old, " a")), package(p(old, " b")))
    assert ' HYPERLINK \\l "_Toc1" \\o "tip" </w:instrText>' in main_bytes(result)


def test_bookmark_around_a_replaced_word_is_settled():
    old = p("a ", '<w:bookmarkStart w:id="0" w:name="target"/>', "cat", '<w:bookmarkEnd w:id="0"/>')
    new = p("a ", '<w:bookmarkStart w:id="0" w:name="target"/>', "dog", '<w:bookmarkEnd w:id="0"/>')
    result = compare(package(old), package(new))
    xml = result.xml(MAIN)
    starts = elements(result, "bookmarkStart")
    ids = {xml.attribute(s, W, "id") for s in starts}
    assert len(starts) == 2 and "0" in ids
    revision_ids = {
        xml.attribute(i, W, "id") for i in elements(result, "ins") + elements(result, "del")
    }
    (fresh,) = ids - {"0"}
    assert fresh not in revision_ids
    for marker in starts + elements(result, "bookmarkEnd"):
        wrapped = xml.qname(xml.parent(marker)) == (W, "del")
        assert wrapped == (xml.attribute(marker, W, "id") == "0")


def test_paragraph_changes_inside_a_story_with_tables_and_text_before_them():
    compare(
        package(p("intro") + table(["a", "b"]) + p("end")),
        package(p("intro here") + p("new") + table(["a", "b"]) + p("end")),
    )


# ---- refusals ----


def refused(original, revised, error, message, author="Ann", date=DATE):
    before = (original.bytes(), revised.bytes())
    with pytest.raises(error) as caught:
        core.compare(original, revised, author, date)
    assert caught.value.args == (message,)
    assert (original.bytes(), revised.bytes()) == before


NI = NotImplementedError
DRAWING = "<w:r><w:drawing/></w:r>"

REFUSALS = {
    "table gains a row": (
        p("x") + table(["a", "b"]),
        p("x") + table(["a", "b"], ["c", "d"]),
        "Changed table structure or row count is unsupported",
    ),
    "cell merged": (
        p("x") + table(["a", "b"]),
        p("x") + "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid>"
        "<w:tr><w:tc>" + p("a b") + "</w:tc></w:tr></w:tbl>",
        "Changed table row structure is unsupported",
    ),
    "cell properties": (
        p("x") + table(["a", "b"], tcpr='<w:tcPr><w:tcW w:w="1"/></w:tcPr>'),
        p("x") + table(["a", "b"], tcpr='<w:tcPr><w:tcW w:w="2"/></w:tcPr>'),
        "Changed table cell properties are unsupported",
    ),
    "table deleted": (
        p("x") + table(["a", "b"]) + p("y"),
        p("x") + p("y"),
        "Changed opaque body content or section properties are unsupported",
    ),
    "paragraph before a leading table": (
        table(["a", "b"]) + p("y"),
        p("new") + table(["a", "b"]) + p("y"),
        "Paragraph changes beside tables need a neighbouring paragraph",
    ),
    "table content besides rows": (
        p("x")
        + table(["a", "b"]).replace("<w:tr>", '<w:bookmarkStart w:id="9" w:name="b"/><w:tr>', 1),
        p("x")
        + table(["a", "z"]).replace("<w:tr>", '<w:bookmarkStart w:id="9" w:name="b"/><w:tr>', 1),
        "Tables with content other than rows and cells are unsupported",
    ),
    "drawing in a changed paragraph": (
        p("a ", DRAWING, " b"),
        p("a ", DRAWING, " c"),
        "Changed paragraphs with drawings or other opaque content are unsupported",
    ),
    "hyperlink added around text": (
        p("go here"),
        p("go ", '<w:hyperlink w:anchor="x"><w:r><w:t>here</w:t></w:r></w:hyperlink>'),
        "Changed fields are unsupported",
    ),
    "paragraph attribute": (
        '<w:p w:rsidR="1" w14:paraId="0A" xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml">'
        + r("a")
        + "</w:p>",
        '<w:p w:rsidR="1" w:customAttr="x">' + r("a") + "</w:p>",
        "Changed paragraph attributes are unsupported",
    ),
    "paragraph mark properties": (
        p("a", ppr="<w:rPr/>"),
        p("a", ppr="<w:rPr><w:b/></w:rPr>"),
        "Paragraph-mark and section property differences are unsupported",
    ),
    "duplicated comment reference": (
        p("see ", '<w:r><w:t>x</w:t><w:commentReference w:id="3"/></w:r>', " old"),
        p("see ", '<w:r><w:t>y</w:t><w:commentReference w:id="3"/></w:r>', " old"),
        "Duplicated comment or note references are unsupported",
    ),
    "duplicated note reference": (
        p("see ", '<w:r><w:footnoteReference w:id="1"/></w:r>', " old"),
        p("see ", '<w:r><w:footnoteReference w:id="1"/></w:r>', "new"),
        "Duplicated comment or note references are unsupported",
    ),
}


@pytest.mark.parametrize("name", list(REFUSALS))
def test_refusals_of_the_body(name):
    old, new, message = REFUSALS[name]
    refused(package(old), package(new), NI, message)


def test_section_properties_changed():
    refused(
        package(p("a")),
        package(p("a"), sect='<w:sectPr><w:pgSz w:w="1" w:h="2"/></w:sectPr>'),
        NI,
        "Changed opaque body content or section properties are unsupported",
    )


@pytest.mark.parametrize(
    "revision",
    [
        '<w:ins w:id="1" w:author="x"><w:r><w:t>i</w:t></w:r></w:ins>',
        '<w:r><w:rPr><w:b/><w:rPrChange w:id="1" w:author="x"><w:rPr/></w:rPrChange></w:rPr><w:t>b</w:t></w:r>',
    ],
)
@pytest.mark.parametrize("side", ["original", "revised"])
def test_existing_revisions_are_refused(revision, side):
    plain, tracked = package(p("a")), package(p("a", revision))
    pair = (tracked, plain) if side == "original" else (plain, tracked)
    refused(*pair, NI, "Resolve existing revisions before comparing documents")


STYLES = '<w:styles xmlns:w="' + W + '"><w:style w:styleId="A" w:type="paragraph"/></w:styles>'
HEADER = '<w:hdr xmlns:w="' + W + '"><w:p/></w:hdr>'


def with_part(name, content_type, data, rel_type):
    return core.Package(
        build(
            document=document(p("a")),
            parts={name: (content_type, data.encode())},
            rels={MAIN: [("rId1", REL + rel_type, name)]},
        )
    )


def test_changed_styles_are_refused():
    refused(
        with_part("/word/styles.xml", STYLES_CT, STYLES, "styles"),
        with_part("/word/styles.xml", STYLES_CT, STYLES.replace('"A"', '"B"'), "styles"),
        NI,
        "Changed content or formatting dependencies are unsupported",
    )


def test_added_header_is_refused():
    refused(
        package(p("a")),
        with_part("/word/header1.xml", HEADER_CT, HEADER, "header"),
        NI,
        "Changed content or formatting dependencies are unsupported",
    )


def test_styles_differing_only_in_white_space_and_attribute_order_compare():
    spaced = STYLES.replace("<w:style ", "\n  <w:style ").replace(
        'w:styleId="A" w:type="paragraph"', 'w:type="paragraph" w:styleId="A"'
    )
    compare(
        with_part("/word/styles.xml", STYLES_CT, STYLES, "styles"),
        with_part("/word/styles.xml", STYLES_CT, spaced, "styles"),
    )


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        (
            {"root_attrs": ' xmlns:mc="urn:mc" mc:Ignorable="w14"'},
            NI,
            "Changed document-root attributes or non-Transitional vocabulary are unsupported",
        ),
        ({"extra": "<w:background/>"}, NI, "Extra document-root content is unsupported"),
    ],
)
def test_refusals_of_the_document_element(kwargs, error, message):
    refused(package(p("a")), package(p("a"), **kwargs), error, message)


def test_body_attributes_and_missing_body():
    plain = package(p("a"))
    odd = core.Package(build(document=document(p("a")).replace(b"<w:body>", b'<w:body w:x="1">')))
    refused(plain, odd, NI, "Changed body attributes are unsupported")
    bodiless = core.Package(build(document=f'<w:document xmlns:w="{W}"/>'.encode()))
    refused(bodiless, bodiless, ValueError, "Expected a document body")


@pytest.mark.parametrize(
    ("author", "date", "error", "message"),
    [
        ("", DATE, ValueError, "A nonempty author is required"),
        ("Ann", "yesterday", ValueError, "date requires a timezone-aware datetime"),
        ("A\u0001", DATE, ValueError, "Illegal XML character"),
    ],
)
def test_metadata_refusals_come_after_the_plan(author, date, error, message):
    old, new = package(p("a")), package(p("b"))
    refused(old, new, error, message, author=author, date=date)
    # A structural refusal wins over a bad author.
    refused(
        package(p("x") + table(["a", "b"])),
        package(p("x") + table(["a", "b"], ["c", "d"])),
        NI,
        "Changed table structure or row count is unsupported",
        author=author,
        date=date,
    )


def test_argument_types():
    with pytest.raises(TypeError) as caught:
        core.compare(package(p("a")), b"x", "Ann")
    assert "while processing 'revised'" in caught.value.__notes__
    with pytest.raises(ValueError):
        core.compare(package(p("a")), package(p("a")), "\ud800")


# ---- determinism ----

SCRIPT = """
import sys
sys.path[:0] = {path!r}
import quorvel._core as core
from test_compare import CASES, package
out = b""
for old, new in CASES.values():
    out += core.compare(package(old), package(new), "Ann", "2024-03-05T12:07:09Z").bytes()
sys.stdout.buffer.write(__import__("hashlib").sha256(out).digest())
"""


def test_equal_inputs_give_equal_bytes_whatever_the_hash_seed():
    # Whole packages: the test packages' entries carry a fixed time, so
    # packages built at different moments, here or in other processes, are
    # the same bytes.
    first = core.compare(
        package(CASES["several changes"][0]), package(CASES["several changes"][1]), "A", DATE
    )
    second = core.compare(
        package(CASES["several changes"][0]), package(CASES["several changes"][1]), "A", DATE
    )
    assert first.bytes() == second.bytes()
    script = SCRIPT.format(path=[os.path.dirname(__file__), *sys.path])
    digests = {
        subprocess.run(
            [sys.executable, "-c", script],
            env={**os.environ, "PYTHONHASHSEED": seed},
            capture_output=True,
            check=True,
        ).stdout
        for seed in ("0", "1", "12345")
    }
    assert len(digests) == 1


# ---- hyperlinks, bookmarks and dependencies ----


def test_hyperlinks_with_other_ids_but_the_same_target_are_equal():
    old = package(
        p("go ", '<w:hyperlink r:id="rId10"><w:r><w:t>x</w:t></w:r></w:hyperlink>'),
        links=["https://a.example/"],
    )
    new = package(
        p("go ", '<w:hyperlink r:id="rId11"><w:r><w:t>x</w:t></w:r></w:hyperlink>'),
        links=["https://b.example/", "https://a.example/"],
    )
    result = compare(old, new)
    assert elements(result, "ins") == elements(result, "del") == []
    assert "w:hyperlink" in main_bytes(result)


@pytest.mark.parametrize(
    ("link", "error", "message"),
    [
        (
            '<w:hyperlink r:id="rId99"><w:r><w:t>x</w:t></w:r></w:hyperlink>',
            ValueError,
            "Hyperlink relationship is missing",
        ),
        (
            '<w:hyperlink r:id="rId10" w:tgtFrame="_blank"><w:r><w:t>x</w:t></w:r></w:hyperlink>',
            NI,
            "Hyperlinks with target frames or document locations are unsupported",
        ),
        (
            '<w:hyperlink w:anchor="a" w:docLocation="d"><w:r><w:t>x</w:t></w:r></w:hyperlink>',
            NI,
            "Hyperlinks with target frames or document locations are unsupported",
        ),
        (
            "<w:hyperlink><w:r><w:t>x</w:t></w:r></w:hyperlink>",
            ValueError,
            "Hyperlink has no target",
        ),
    ],
)
def test_hyperlink_expansion_refusals(link, error, message):
    old = package(p("go ", link, " a"), links=["https://a.example/"])
    new = package(p("go ", link, " b"), links=["https://a.example/"])
    refused(old, new, error, message)


def test_unchanged_paragraphs_keep_their_hyperlinks():
    link = '<w:hyperlink w:anchor="a"><w:r><w:t>x</w:t></w:r></w:hyperlink>'
    result = compare(package(p(link) + p("a")), package(p(link) + p("b")))
    assert main_bytes(result).count("<w:hyperlink") == 1


def test_superseded_bookmark_outside_a_paragraph_is_refused():
    start, end = '<w:bookmarkStart w:id="5" w:name="mark"/>', '<w:bookmarkEnd w:id="5"/>'
    old = start + p("a cat") + end
    inner = '<w:bookmarkStart w:id="7" w:name="mark"/>'
    new = start + p("a ", inner, "dog", '<w:bookmarkEnd w:id="7"/>') + end
    refused(package(old), package(new), NI, "Moved bookmark markers in unsupported containers")


def test_inserted_bookmark_is_renumbered_after_the_revision_marks():
    new = p("a ", '<w:bookmarkStart w:id="0" w:name="m"/>', "dog", '<w:bookmarkEnd w:id="0"/>')
    result = compare(package(p("a cat", '<w:bookmarkStart w:id="2" w:name="z"/>')), package(new))
    xml = result.xml(MAIN)
    marks = elements(result, "ins") + elements(result, "del")
    used = sorted(int(xml.attribute(i, W, "id")) for i in marks)
    inserted = [b for b in elements(result, "bookmarkStart") if xml.attribute(b, W, "name") == "m"]
    assert used == [0, 1]
    assert [xml.attribute(b, W, "id") for b in inserted] == ["3"]


SETTINGS_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"
CORE_CT = "application/vnd.openxmlformats-package.core-properties+xml"


def settings(rsid):
    return (
        f'<w:settings xmlns:w="{W}"><w:zoom w:percent="100"/>'
        f'<w:rsids><w:rsid w:val="{rsid}"/></w:rsids></w:settings>'
    )


def test_settings_differing_only_in_rsids_compare():
    compare(
        with_part("/word/settings.xml", SETTINGS_CT, settings("00AA"), "settings"),
        with_part("/word/settings.xml", SETTINGS_CT, settings("00BB"), "settings"),
    )


def test_styles_differing_in_an_rsid_attribute_are_refused():
    refused(
        with_part("/word/styles.xml", STYLES_CT, STYLES, "styles"),
        with_part(
            "/word/styles.xml",
            STYLES_CT,
            STYLES.replace("<w:style ", '<w:style w:rsid="1" '),
            "styles",
        ),
        NI,
        "Changed content or formatting dependencies are unsupported",
    )


def test_document_properties_do_not_count():
    def with_core(title):
        data = (
            '<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc">'
            f"<dc:title>{title}</dc:title></cp:coreProperties>"
        )
        return core.Package(
            build(
                document=document(p("a")),
                parts={"/docProps/core.xml": (CORE_CT, data.encode())},
                rels={
                    "/": [
                        (
                            "rId9",
                            "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                            "docProps/core.xml",
                        )
                    ]
                },
            )
        )

    compare(with_core("One"), with_core("Two"))


def test_a_package_compared_with_itself():
    original = package(p("a") + table(["b", "c"]))
    result = compare(original, original)
    assert not result.same_state(original)
    result.xml(MAIN).set_text(result.xml(MAIN).element_ids()[4], "changed")
    assert text(original) == "a\nb\nc"
