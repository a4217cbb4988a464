"""Styles: listing, lookup by id, lookup by display name, adding and applying,
with every refusal leaving the package as it was."""

import io

import docx
import pytest

import quorvel._core as core
from minidocx import CT, REL, W, build

STYLES_CT = CT + "styles+xml"
JC = f'<w:jc xmlns:w="{W}" w:val="center"/>'.encode()
SPACING = f'<w:spacing xmlns:w="{W}" w:after="0"/>'.encode()
BOLD = f'<w:b xmlns:w="{W}"/>'.encode()


def with_styles(body: str, document: bytes | None = None):
    xml = f'<w:styles xmlns:w="{W}">{body}</w:styles>'.encode()
    kwargs = {"document": document} if document else {}
    return core.Package(
        build(
            parts={"/word/styles.xml": (STYLES_CT, xml)},
            rels={"/word/document.xml": [("rIdS", REL + "styles", "styles.xml")]},
            **kwargs,
        )
    )


def style(style_id, kind="paragraph", name=None, extra=""):
    kind_attr = f' w:type="{kind}"' if kind else ""
    name_el = f'<w:name w:val="{name}"/>' if name is not None else ""
    return f'<w:style{kind_attr} w:styleId="{style_id}">{name_el}{extra}</w:style>'


BASIC = (
    "<w:docDefaults/><w:latentStyles/>"
    + style("Normal", name="Normal")
    + style("Heading1", name="heading 1")
    + style("Strong", "character", "Strong")
)


def styles_xml(package):
    return package.read_part("/word/styles.xml").decode()


def test_items_get_find():
    package = with_styles(BASIC)
    items = core.style_items(package)
    assert [(s.id, s.kind, s.name) for s in items] == [
        ("Normal", "paragraph", "Normal"),
        ("Heading1", "paragraph", "heading 1"),
        ("Strong", "character", "Strong"),
    ]
    assert core.style_get(package, "Heading1").name == "heading 1"
    assert core.style_find(package, "heading 1").id == "Heading1"
    assert core.style_find(package, "Heading 1") is None
    assert core.style_find(package, "Strong", "paragraph") is None
    assert core.style_find(package, "Strong", "character").id == "Strong"


def test_no_styles_part():
    data = build()
    package = core.Package(data)
    assert core.style_items(package) == []
    assert core.style_find(package, "Normal") is None
    with pytest.raises(KeyError) as raised:
        core.style_get(package, "Normal")
    assert raised.value.args == ("Normal",)
    with pytest.raises(KeyError) as raised:
        core.style_add(package, "X", None, "paragraph", "Base", [], [])
    assert raised.value.args == ("Base",)
    assert package.bytes() == data


def test_add_creates_part_with_minimal_style():
    package = core.Package(build())
    added = core.style_add(package, "Quote2", None, "paragraph", None, [], [])
    assert (added.id, added.kind, added.name) == ("Quote2", "paragraph", "Quote2")
    uri = core.declared_part(package, "StyleDefinitionsPart").uri
    assert package.read_part(uri).decode() == (
        f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="Quote2" w:customStyle="1">'
        '<w:name w:val="Quote2"/></w:style></w:styles>'
    )


def test_add_with_base_and_fragments_goes_after_last_style():
    package = with_styles(BASIC)
    core.style_add(package, "Mine", "", "paragraph", "Normal", [JC, SPACING], [BOLD])
    text = styles_xml(package)
    assert text.endswith(
        '<w:style w:type="paragraph" w:styleId="Mine" w:customStyle="1"><w:name w:val=""/><w:basedOn w:val="Normal"/>'
        f'<w:pPr><w:jc xmlns:w="{W}" w:val="center"/><w:spacing xmlns:w="{W}" w:after="0"/></w:pPr>'
        f'<w:rPr><w:b xmlns:w="{W}"/></w:rPr></w:style></w:styles>'.replace(f' xmlns:w="{W}"', "")
    )


def test_character_style_gets_rpr_only():
    package = with_styles(BASIC)
    core.style_add(package, "Em", "Emphasis", "character", None, [], [BOLD])
    text = styles_xml(package)
    assert (
        '<w:style w:type="character" w:styleId="Em" w:customStyle="1"><w:name w:val="Emphasis"/>'
        "<w:rPr><w:b/></w:rPr></w:style>"
    ) in text


@pytest.mark.parametrize(
    ("args", "kind", "message"),
    [
        (("", None, "Wrong", None, [], []), ValueError, "style_id requires a nonempty string"),
        (
            ("X", None, "Paragraph", None, [], []),
            ValueError,
            "Style kind must be paragraph, character or table",
        ),
        (("Normal", None, "paragraph", None, [], []), ValueError, "Style ID already exists"),
        (
            ("X", None, "character", "Normal", [], []),
            ValueError,
            "Base style must have the same kind",
        ),
        (
            ("X", None, "paragraph", "Strong", [], []),
            ValueError,
            "Base style must have the same kind",
        ),
        (("X", None, "paragraph", "Nope", [], []), KeyError, "Nope"),
        (
            ("X", None, "character", None, [b""], []),
            ValueError,
            "Character styles cannot have paragraph properties",
        ),
        (("X", None, "paragraph", "Dup", [], []), ValueError, "Multiple style IDs"),
    ],
)
def test_add_refusals_leave_package_unchanged(args, kind, message):
    package = with_styles(BASIC + style("Dup") + style("Dup"))
    before = package.bytes()
    with pytest.raises(kind) as raised:
        core.style_add(package, *args)
    assert raised.value.args == (message,)
    assert package.bytes() == before


def test_malformed_fragment_leaves_no_trace():
    data = build()
    package = core.Package(data)
    with pytest.raises(ValueError):
        core.style_add(package, "X", None, "paragraph", None, [JC], [b"<w:b"])
    assert package.bytes() == data


def test_base_without_type_counts_as_paragraph():
    package = with_styles(style("Plain", kind=None, name="plain"))
    assert core.style_get(package, "Plain").kind == "paragraph"
    core.style_add(package, "P2", None, "paragraph", "Plain", [], [])
    with pytest.raises(ValueError, match="^Base style must have the same kind$"):
        core.style_add(package, "C2", None, "character", "Plain", [], [])


def test_same_display_name_makes_find_ambiguous():
    package = with_styles(BASIC)
    core.style_add(package, "Other", "heading 1", "paragraph", None, [], [])
    with pytest.raises(ValueError, match="^Multiple style names$"):
        core.style_find(package, "heading 1")
    with pytest.raises(ValueError, match="^Multiple style names$"):
        core.style_find(package, "heading 1", "paragraph")


def test_several_name_children():
    package = with_styles(style("Two", extra='<w:name w:val="a"/><w:name w:val="b"/>'))
    with pytest.raises(ValueError, match="^Multiple name elements$"):
        core.style_find(package, "a")
    with pytest.raises(ValueError, match="^Multiple name elements$"):
        _ = core.style_get(package, "Two").name


DOC = (
    f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p>'
    "<w:tbl><w:tblPr/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:body></w:document>"
).encode()


def nodes(tree, local):
    return [n for n in tree.element_ids() if tree.qname(n) == (W, local)]


def test_apply_paragraph_then_replace():
    package = with_styles(BASIC, DOC)
    tree = package.xml("/word/document.xml")
    p = nodes(tree, "p")[0]
    core.style_get(package, "Heading1").apply(tree, p)
    assert '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r>' in tree.bytes().decode()
    core.style_get(package, "Normal").apply(tree, p)
    assert '<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r>' in tree.bytes().decode()


def test_apply_character_and_table():
    package = with_styles(BASIC + style("Grid", "table", "grid"), DOC)
    tree = package.xml("/word/document.xml")
    core.style_get(package, "Strong").apply(tree, nodes(tree, "r")[0])
    core.style_get(package, "Grid").apply(tree, nodes(tree, "tbl")[0])
    text = tree.bytes().decode()
    assert '<w:r><w:rPr><w:rStyle w:val="Strong"/></w:rPr><w:t>' in text
    assert '<w:tblPr><w:tblStyle w:val="Grid"/></w:tblPr>' in text


@pytest.mark.parametrize(
    ("style_id", "target", "message"),
    [
        ("Strong", "p", "character style requires a w:r"),
        ("Normal", "r", "paragraph style requires a w:p"),
        ("Grid", "p", "table style requires a w:tbl"),
        ("Num", "p", "Style kind must be paragraph, character or table"),
        ("NoId", "p", "Style has no styleId"),
    ],
)
def test_apply_refusals(style_id, target, message):
    no_id = '<w:style w:type="paragraph"><w:name w:val="NoId"/></w:style>'
    body = BASIC + style("Grid", "table") + style("Num", "numbering") + no_id
    package = with_styles(body, DOC)
    tree = package.xml("/word/document.xml")
    chosen = (
        core.style_find(package, "NoId")
        if style_id == "NoId"
        else core.style_get(package, style_id)
    )
    before = tree.bytes()
    with pytest.raises(ValueError) as raised:
        chosen.apply(tree, nodes(tree, target)[0])
    assert raised.value.args == (message,)
    assert tree.bytes() == before


def test_apply_to_foreign_tree_and_dead_style():
    package = with_styles(BASIC, DOC)
    normal = core.style_get(package, "Normal")
    with pytest.raises(ValueError, match="^Element does not belong to this package$"):
        normal.apply(core.Xml(DOC), 2)
    styles = package.xml("/word/styles.xml")
    styles.delete(nodes(styles, "style")[0])
    with pytest.raises(ReferenceError):
        _ = normal.kind
    with pytest.raises(ReferenceError):
        normal.apply(package.xml("/word/document.xml"), 2)


def test_argument_types():
    package = core.Package(build())
    with pytest.raises(TypeError, match="paragraph"):
        core.style_add(package, "X", None, "paragraph", None, b"<x/>", [])
    with pytest.raises(TypeError, match="run"):
        core.style_add(package, "X", None, "paragraph", None, [], ["text"])
    with pytest.raises(ValueError):
        core.style_add(package, "X\ud800", None, "paragraph", None, [], [])
    with pytest.raises(ValueError):
        core.style_find(package, "\udfff")


def test_python_docx_reads_added_and_applied_styles():
    source = docx.Document()
    source.add_paragraph("one")
    source.add_paragraph("two")
    buffer = io.BytesIO()
    source.save(buffer)
    package = core.Package(buffer.getvalue())
    core.style_add(package, "MyQuote", "My Quote", "paragraph", "Normal", [JC], [BOLD])
    tree = package.xml(package.main_part)
    added = core.style_get(package, "MyQuote")
    for p in nodes(tree, "p"):
        added.apply(tree, p)
    reread = docx.Document(io.BytesIO(package.bytes()))
    assert [p.style.name for p in reread.paragraphs] == ["My Quote", "My Quote"]
    names = {s.element.name_val for s in reread.styles}
    assert {s.name for s in core.style_items(package)} == names


def test_style_views_survive_later_additions():
    package = with_styles(BASIC)
    normal = core.style_get(package, "Normal")
    for i in range(3):
        core.style_add(package, f"S{i}", None, "paragraph", "Normal", [JC], [])
    assert (normal.id, normal.name) == ("Normal", "Normal")
    assert [s.id for s in core.style_items(package)][-3:] == ["S0", "S1", "S2"]
