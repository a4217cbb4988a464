"""import_content: blocks copied between packages with the styles,
numbering, bookmarks, images and hyperlinks they need, renamed and
renumbered against what the destination already uses; the argument and
selection checks in order; refusals that leave both packages unchanged."""

import io
import json
import os
import subprocess
import sys
from pathlib import Path

import docx
import pytest
from lxml import etree

import quorvel._core as core
from helpers import run_threads
from imagebytes import png
from minidocx import CT, REL, W, build

R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
NS = {"w": W, "r": R, "w14": W14, "wp": WP, "a": A, "pic": PIC, "mc": MC}
DECLARE = " ".join(f'xmlns:{p}="{u}"' for p, u in NS.items())

STYLES_CT = CT + "styles+xml"
NUMBERING_CT = CT + "numbering+xml"
HEADER_CT = CT + "header+xml"
FOOTER_CT = CT + "footer+xml"
PNG = png(2, 3)


def document(body: str, ignorable: str = "w14") -> bytes:
    return (
        f'<w:document {DECLARE} mc:Ignorable="{ignorable}"><w:body>{body}<w:sectPr/></w:body>'
        "</w:document>"
    ).encode()


def styles(*records: str) -> bytes:
    return f'<w:styles {DECLARE} mc:Ignorable="w14">{"".join(records)}</w:styles>'.encode()


def style(style_id, name=None, based_on=None, extra=""):
    name_el = f'<w:name w:val="{name or style_id}"/>'
    based = f'<w:basedOn w:val="{based_on}"/>' if based_on else ""
    return f'<w:style w:type="paragraph" w:styleId="{style_id}">{name_el}{based}{extra}</w:style>'


def numbering(*records: str) -> bytes:
    return f"<w:numbering {DECLARE}>{''.join(records)}</w:numbering>".encode()


def abstract(ident, nsid="1A2B3C4D", extra=""):
    return (
        f'<w:abstractNum w:abstractNumId="{ident}"><w:nsid w:val="{nsid}"/>'
        f'<w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/>{extra}</w:lvl></w:abstractNum>'
    )


def num(ident, abstract_id):
    return f'<w:num w:numId="{ident}"><w:abstractNumId w:val="{abstract_id}"/></w:num>'


def package(
    body: str,
    style_records=None,
    numbering_records=None,
    rels=(),
    media=None,
    extra_parts=None,
    ignorable="w14",
):
    """A package whose body holds `body`; styles and numbering parts when
    records are given; `media`: part name -> bytes of PNG image parts."""
    parts = dict(extra_parts or {})
    doc_rels = list(rels)
    if style_records is not None:
        parts["/word/styles.xml"] = (STYLES_CT, styles(*style_records))
        doc_rels.append(("rIdStyles", REL + "styles", "styles.xml"))
    if numbering_records is not None:
        parts["/word/numbering.xml"] = (NUMBERING_CT, numbering(*numbering_records))
        doc_rels.append(("rIdNumbering", REL + "numbering", "numbering.xml"))
    for name, data in (media or {}).items():
        parts[name] = ("image/png", data)
    return core.Package(
        build(
            parts=parts,
            rels={"/word/document.xml": doc_rels},
            document=document(body, ignorable),
        )
    )


def body_of(pkg):
    """(main tree, body id, block ids of the body)."""
    xml = pkg.xml("/word/document.xml")
    body = xml.element_children(xml.root)[0]
    blocks = [c for c in xml.element_children(body) if xml.qname(c) in ((W, "p"), (W, "tbl"))]
    return xml, body, blocks


def import_body(source, destination, which=None, index=None, parent=None):
    """Imports blocks of the source body (all, or those at the positions in
    `which`) into the destination body."""
    xml, _, blocks = body_of(source)
    chosen = blocks if which is None else [blocks[i] for i in which]
    if parent is None:
        dxml, dbody, _ = body_of(destination)
        parent = (dxml, dbody)
    return core.import_content(source, [(xml, b) for b in chosen], destination, *parent, index)


def tree(pkg, part):
    return etree.fromstring(pkg.read_part(part))


def q(tag):
    prefix, local = tag.split(":")
    return f"{{{NS[prefix]}}}{local}"


def wval(element, local="val"):
    return element.get(q(f"w:{local}"))


def issues(pkg):
    return {(i["rule_id"], i["category"]) for i in json.loads(core.validate_package(pkg))["issues"]}


def assert_sound(pkg, *sources):
    """The package validates with no issue the sources did not have, and
    python-docx opens it."""
    allowed = set().union(*(issues(s) for s in sources)) if sources else set()
    assert issues(pkg) <= allowed
    docx.Document(io.BytesIO(pkg.bytes()))


def para(text="x", ppr="", extra=""):
    return f"<w:p>{ppr}{extra}<w:r><w:t>{text}</w:t></w:r></w:p>"


def relationships(pkg, source="/word/document.xml"):
    return {r["id"]: r for r in pkg.relationships(source)}


# ---- styles ----


def test_style_chain_brings_both_styles_renamed_where_they_clash():
    source = package(
        para(ppr='<w:pPr><w:pStyle w:val="Child"/></w:pPr>'),
        [style("Base", "Base"), style("Child", "Child", "Base"), style("Other")],
    )
    destination = package(para(), [style("Base", "Base", extra="<w:qFormat/>")])
    [new] = import_body(source, destination)
    root = tree(destination, "/word/styles.xml")
    ids = [wval(s, "styleId") for s in root.findall("w:style", NS)]
    # Entries in creation order: Child, then the Base its scan pulled in.
    assert ids == ["Base", "Child", "Base_imported1"]
    child = root.find("w:style[@w:styleId='Child']", NS)
    assert wval(child.find("w:basedOn", NS)) == "Base_imported1"
    imported_base = root.find("w:style[@w:styleId='Base_imported1']", NS)
    assert wval(imported_base.find("w:name", NS)) == "Base_imported1"
    assert wval(child.find("w:name", NS)) == "Child"
    body = tree(destination, "/word/document.xml").find("w:body", NS)
    assert wval(body[1].find("w:pPr/w:pStyle", NS)) == "Child"
    assert new == body_of(destination)[2][1]
    assert_sound(destination, source)


def test_second_import_sees_the_first_and_a_style_is_imported_once_per_call():
    source = package(
        para(ppr='<w:pPr><w:pStyle w:val="S"/></w:pPr>') * 2,
        [style("S", "S", extra="<w:rPr><w:b/></w:rPr>")],
    )
    destination = package(para(), [style("S")])
    import_body(source, destination)
    import_body(source, destination)
    root = tree(destination, "/word/styles.xml")
    ids = [wval(s, "styleId") for s in root.findall("w:style", NS)]
    assert ids == ["S", "S_imported1", "S_imported2"]
    refs = [wval(e) for e in tree(destination, "/word/document.xml").iter(q("w:pStyle"))]
    assert refs == ["S_imported1"] * 2 + ["S_imported2"] * 2


def test_style_cycle_and_default_flag():
    source = package(
        para(ppr='<w:pPr><w:pStyle w:val="A"/></w:pPr>'),
        [
            style("A", based_on="B").replace("<w:style ", '<w:style w:default="1" '),
            style("B", based_on="A"),
        ],
    )
    destination = core.Package.new()
    import_body(source, destination)
    root = tree(destination, "/word/styles.xml")
    assert [wval(s, "styleId") for s in root.findall("w:style", NS)] == ["A", "B"]
    assert all(wval(s, "default") is None for s in root.findall("w:style", NS))
    assert destination.relationship_part("/word/document.xml", "rId1") == "/word/styles.xml"
    assert_sound(destination, source)


# ---- numbering ----


def test_numbered_paragraph_brings_its_definitions_renumbered_free():
    numbered = '<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>'
    source = package(
        para(ppr=numbered) + para(ppr=numbered.replace('"1"', '"0"')),
        numbering_records=[abstract(0), num(1, 0)],
    )
    destination = package(
        para(), numbering_records=[abstract(0, "00000001"), abstract(2), num(1, 0), num(3, 2)]
    )
    import_body(source, destination)
    root = tree(destination, "/word/numbering.xml")
    assert [wval(a, "abstractNumId") for a in root.findall("w:abstractNum", NS)] == [
        "0",
        "2",
        "1",
    ]
    assert [wval(n, "numId") for n in root.findall("w:num", NS)] == ["1", "3", "2"]
    new_num = root.find("w:num[@w:numId='2']", NS)
    assert wval(new_num.find("w:abstractNumId", NS)) == "1"
    new_abstract = root.find("w:abstractNum[@w:abstractNumId='1']", NS)
    # The destination's nsid 00000001 is taken, so the renewed one is 2.
    assert wval(new_abstract.find("w:nsid", NS)) == "00000002"
    refs = [wval(e) for e in tree(destination, "/word/document.xml").iter(q("w:numId"))]
    assert refs == ["2", "0"]
    # abstractNum elements come before num elements in schema order.
    assert [etree.QName(e).localname for e in root] == ["abstractNum"] * 3 + ["num"] * 3
    assert_sound(destination, source)


def test_numbering_part_created_and_durable_id_renewed():
    source = package(
        para(ppr='<w:pPr><w:numPr><w:numId w:val="4"/></w:numPr></w:pPr>'),
        numbering_records=[abstract(7), num(4, 7).replace("<w:num ", '<w:num w:durableId="99" ')],
    )
    destination = core.Package.new()
    import_body(source, destination)
    root = tree(destination, "/word/numbering.xml")
    assert wval(root.find("w:abstractNum", NS), "abstractNumId") == "0"
    assert wval(root.find("w:num", NS), "numId") == "1"
    assert wval(root.find("w:num", NS), "durableId") == "1"
    assert_sound(destination, source)


# ---- images ----

DRAWING = (
    '<w:r><w:drawing><wp:inline><wp:extent cx="1" cy="1"/><wp:docPr id="{doc}" name="P"/>'
    '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">'
    '<pic:pic><pic:nvPicPr><pic:cNvPr id="{pic}" name="P"/><pic:cNvPicPr/></pic:nvPicPr>'
    '<pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill><pic:spPr/></pic:pic>'
    "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>"
)


def picture(rid="rIdImg", doc=1, pic=0):
    return f"<w:p>{DRAWING.format(doc=doc, pic=pic, rid=rid)}</w:p>"


def image_source(body=None):
    return package(
        body or picture(),
        rels=[("rIdImg", REL + "image", "media/image1.png")],
        media={"/word/media/image1.png": PNG},
    )


def test_image_brings_its_media_part_and_relationship():
    source = image_source(picture() + picture(doc=5, pic=6))
    destination = package(picture(doc=1, pic=2) + picture(doc=5, pic=0))
    import_body(source, destination)
    assert destination.read_part("/word/media/image1.png") == PNG
    assert destination.content_type("/word/media/image1.png") == "image/png"
    body = tree(destination, "/word/document.xml")
    blips = [b.get(q("r:embed")) for b in body.iter(q("a:blip"))]
    new_ids = blips[2:]
    assert new_ids[0] == new_ids[1]
    rel = relationships(destination)[new_ids[0]]
    assert rel["type"] == REL + "image"
    assert rel["target"] == "/word/media/image1.png"
    assert destination.relationship_part("/word/document.xml", new_ids[0]) == (
        "/word/media/image1.png"
    )
    # Destination drawing ids are 0, 1, 2, 5: new ones fill 3, 4, then 6, 7.
    assert [d.get("id") for d in body.iter(q("wp:docPr"))] == ["1", "5", "3", "6"]
    assert [d.get("id") for d in body.iter(q("pic:cNvPr"))] == ["2", "0", "4", "7"]
    assert_sound(destination, source)


def test_two_calls_give_two_media_parts_and_the_same_block_twice_is_refused():
    source = image_source()
    destination = core.Package.new()
    import_body(source, destination)
    import_body(source, destination)
    names = [n for n in destination.part_names() if "/media/" in n]
    assert names == ["/word/media/image1.png", "/word/media/image1_1.png"]
    assert_sound(destination, source)
    xml, _, [block] = body_of(source)
    dxml, dbody, _ = body_of(destination)
    before = destination.bytes()
    with pytest.raises(ValueError, match="^Import selection contains duplicate blocks$"):
        core.import_content(source, [(xml, block), (xml, block)], destination, dxml, dbody)
    assert destination.bytes() == before


def test_media_name_clash_ignores_case_and_keeps_source_case():
    source = package(
        picture(rid="rIdA") + picture(rid="rIdB"),
        rels=[
            ("rIdA", REL + "image", "media/Photo.PNG"),
            ("rIdB", REL + "image", "media/noext"),
        ],
        media={"/word/media/Photo.PNG": PNG, "/word/media/noext": PNG},
    )
    destination = package(
        para(),
        rels=[("rIdX", REL + "image", "media/photo.png")],
        media={"/word/media/photo.png": PNG, "/word/media/NOEXT": PNG},
    )
    import_body(source, destination)
    names = {n for n in destination.part_names() if "/media/" in n}
    assert names == {
        "/word/media/photo.png",
        "/word/media/NOEXT",
        "/word/media/Photo_1.PNG",
        "/word/media/noext_1",
    }


# ---- hyperlinks and bookmarks ----


def test_external_hyperlink_gets_a_relationship_in_the_destination_part():
    link = '<w:p><w:hyperlink r:id="rIdLink"><w:r><w:t>site</w:t></w:r></w:hyperlink></w:p>'
    source = package(
        link * 2, rels=[("rIdLink", REL + "hyperlink", "https://example.com/a?b", "External")]
    )
    destination = package(para(), rels=[("rId1", REL + "hyperlink", "x", "External")])
    import_body(source, destination)
    ids = [h.get(q("r:id")) for h in tree(destination, "/word/document.xml").iter(q("w:hyperlink"))]
    assert ids[0] == ids[1] and ids[0] != "rId1"
    rel = relationships(destination)[ids[0]]
    assert (rel["type"], rel["target"], rel["target_mode"]) == (
        REL + "hyperlink",
        "https://example.com/a?b",
        "External",
    )
    assert_sound(destination, source)


def bookmarked(name, ident=3, anchor=None):
    link = (
        f'<w:hyperlink w:anchor="{anchor}"><w:r><w:t>go</w:t></w:r></w:hyperlink>' if anchor else ""
    )
    return (
        f'<w:p><w:bookmarkStart w:id="{ident}" w:name="{name}"/><w:r><w:t>m</w:t></w:r>'
        f'<w:bookmarkEnd w:id="{ident}"/>{link}</w:p>'
    )


def test_clashing_bookmark_renamed_and_internal_link_follows():
    source = package(bookmarked("mark", anchor="mark"))
    destination = package(bookmarked("mark", ident=0) + bookmarked("mark_imported1", ident=2))
    import_body(source, destination)
    root = tree(destination, "/word/document.xml")
    starts = [(s.get(q("w:id")), s.get(q("w:name"))) for s in root.iter(q("w:bookmarkStart"))]
    assert starts == [("0", "mark"), ("2", "mark_imported1"), ("1", "mark_imported2")]
    assert [e.get(q("w:id")) for e in root.iter(q("w:bookmarkEnd"))] == ["0", "2", "1"]
    assert [h.get(q("w:anchor")) for h in root.iter(q("w:hyperlink"))] == ["mark_imported2"]
    assert_sound(destination, source)


@pytest.mark.parametrize(
    "counter,kept",
    [(1, 30), (10, 29)],
)
def test_long_clashing_bookmark_name_is_cut_to_forty(counter, kept):
    name = "".join(chr(0x3B1 + i % 20) for i in range(40))  # not ASCII: cut by code points
    taken = [name] + [
        name[: 40 - len(f"_imported{k}")] + f"_imported{k}" for k in range(1, counter)
    ]
    destination = package("".join(bookmarked(n, ident=i) for i, n in enumerate(taken)))
    import_body(package(bookmarked(name)), destination)
    new = list(tree(destination, "/word/document.xml").iter(q("w:bookmarkStart")))[-1]
    assert new.get(q("w:name")) == name[:kept] + f"_imported{counter}"
    assert len(new.get(q("w:name"))) == 40


def test_bookmark_across_two_selected_blocks():
    source = package(
        '<w:p><w:bookmarkStart w:id="9" w:name="b"/><w:r><w:t>1</w:t></w:r></w:p>'
        '<w:p><w:r><w:t>2</w:t></w:r><w:bookmarkEnd w:id="9"/></w:p>'
    )
    destination = core.Package.new()
    with pytest.raises(
        NotImplementedError, match="^Import must include complete, unique bookmark ranges$"
    ):
        import_body(source, destination, which=[0])
    import_body(source, destination)
    root = tree(destination, "/word/document.xml")
    assert root.find(".//w:bookmarkStart", NS).get(q("w:id")) == "1"
    assert root.find(".//w:bookmarkEnd", NS).get(q("w:id")) == "1"


def test_internal_hyperlink_to_a_bookmark_not_imported_is_refused():
    source = package(
        bookmarked("target")
        + '<w:p><w:hyperlink w:anchor="target"><w:r><w:t>go</w:t></w:r></w:hyperlink></w:p>'
    )
    destination = core.Package.new()
    before = destination.bytes()
    with pytest.raises(
        NotImplementedError, match="^Internal hyperlink target is outside the imported content$"
    ):
        import_body(source, destination, which=[1])
    assert destination.bytes() == before
    import_body(source, destination)
    anchors = [
        h.get(q("w:anchor")) for h in tree(destination, "/word/document.xml").iter(q("w:hyperlink"))
    ]
    assert anchors == ["target"]


def test_paragraph_ids_allocated_above_the_census():
    source = package(
        '<w:p w14:paraId="7FFFFFFF" w14:textId="77777777"/><w:p w14:paraId="0000000A"/>'
    )
    destination_body = '<w:p w14:paraId="00000001"/><w:p w14:paraId="FFFFFFFFFF"/>'
    destination = package(destination_body)
    import_body(source, destination)
    root = tree(destination, "/word/document.xml")
    ids = [p.get(q("w14:paraId")) for p in root.iter(q("w:p"))]
    assert ids == ["00000001", "FFFFFFFFFF", "00000002", "00000003"]
    assert root.findall(".//w:p", NS)[2].get(q("w14:textId")) == "77777777"
    # The over-long id was the destination's own issue.
    assert_sound(destination, source, package(destination_body))


def test_inherited_ignorable_namespaces_are_carried():
    data = document('<w:p><w:r><w:t x:k="1">t</w:t></w:r></w:p>', "w14 x").replace(
        b"<w:document ", b'<w:document xmlns:x="urn:x" '
    )
    source = core.Package(build(document=data))
    destination = core.Package.new()
    import_body(source, destination)
    p = tree(destination, "/word/document.xml").find(".//w:p", NS)
    tokens = p.get(q("mc:Ignorable")).split()
    assert sorted(p.nsmap[t] for t in tokens) == sorted([W14, "urn:x"])
    assert_sound(destination, source)


# ---- destinations and positions ----


def header_footer_package():
    hdr = f"<w:hdr {DECLARE}><w:p><w:r><w:t>h</w:t></w:r></w:p></w:hdr>".encode()
    ftr = f"<w:ftr {DECLARE}/>".encode()
    table = (
        "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr/>"
        "<w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    )
    return package(
        para("a") + table + para("b"),
        rels=[
            ("rIdH", REL + "header", "header1.xml"),
            ("rIdF", REL + "footer", "footer1.xml"),
        ],
        extra_parts={"/word/header1.xml": (HEADER_CT, hdr), "/word/footer1.xml": (FOOTER_CT, ftr)},
    )


def container(pkg, where):
    if where == "body":
        xml, body, _ = body_of(pkg)
        return xml, body
    if where == "tc":
        xml = pkg.xml("/word/document.xml")
        return xml, next(i for i in xml.element_ids() if xml.qname(i) == (W, "tc"))
    part = {"hdr": "/word/header1.xml", "ftr": "/word/footer1.xml"}[where]
    xml = pkg.xml(part)
    return xml, xml.root


@pytest.mark.parametrize(
    "where,index,expected",
    [
        # Without an index: before the body's sectPr, at the end elsewhere.
        ("body", None, 3),
        ("hdr", None, 1),
        ("ftr", None, 0),
        ("tc", None, 2),
        ("body", 0, 0),
        ("body", 4, 4),  # behind the sectPr, used as given
        ("hdr", 0, 0),
        ("tc", 1, 1),
    ],
)
def test_destinations_and_positions(where, index, expected):
    source = package(para("one") + para("two"))
    destination = header_footer_package()
    xml, parent = container(destination, where)
    new = import_body(source, destination, index=index, parent=(xml, parent))
    assert xml.children(parent)[expected : expected + 2] == new
    texts = [
        "".join(t.text for t in etree.fromstring(xml.subtree_bytes(n)).iter(q("w:t"))) for n in new
    ]
    assert texts == ["one", "two"]
    if (where, index) == ("body", 4):
        # Used as given: the blocks land behind the sectPr, out of schema order.
        assert ("child-particle", "schema") in issues(destination)
        docx.Document(io.BytesIO(destination.bytes()))
    else:
        assert_sound(destination, source)


def test_index_three_places_blocks_at_three_four_five():
    source = package(para("1") + para("2") + para("3"))
    destination = package(para("a") + para("b") + para("c") + para("d"))
    xml, body, _ = body_of(destination)
    new = import_body(source, destination, index=3)
    assert xml.children(body)[3:6] == new


@pytest.mark.parametrize(
    "where,index,blocks,message",
    [
        ("body", 6, [0], "Invalid import index"),
        ("hdr", 2, [0], "Invalid import index"),
        (
            "tc",
            None,
            [1],
            "A table cell must end in a paragraph; insert before its final paragraph",
        ),
        (
            "tc",
            2,
            [0, 1],
            "A table cell must end in a paragraph; insert before its final paragraph",
        ),
    ],
)
def test_refused_positions(where, index, blocks, message):
    source = package(
        para("p") + "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
    )
    destination = header_footer_package()
    before = destination.bytes()
    xml, parent = container(destination, where)
    with pytest.raises(ValueError, match=f"^{message}$"):
        import_body(source, destination, which=blocks, index=index, parent=(xml, parent))
    assert destination.bytes() == before


def test_table_goes_before_the_final_paragraph_of_a_cell():
    source = package("<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>")
    destination = header_footer_package()
    xml, cell = container(destination, "tc")
    [new] = import_body(source, destination, index=1, parent=(xml, cell))
    assert [xml.qname(c)[1] for c in xml.children(cell)] == ["tcPr", "tbl", "p"]
    assert xml.children(cell)[1] == new
    assert_sound(destination, source)


# ---- checks in order ----


def test_same_package_refused_even_without_blocks():
    pkg = package(para())
    xml, body, blocks = body_of(pkg)
    with pytest.raises(ValueError, match="^Use copy_to for copies within one document$"):
        core.import_content(pkg, [], pkg, xml, body)
    with pytest.raises(ValueError, match="^Use copy_to for copies within one document$"):
        core.import_content(pkg, [(xml, blocks[0])], pkg, xml, body)
    # Two packages opened from the same bytes are different packages.
    twin = core.Package(pkg.bytes())
    txml, tbody, _ = body_of(twin)
    assert core.import_content(pkg, [(xml, blocks[0])], twin, txml, tbody) != []


def test_empty_selection_checks_nothing_else():
    source = package(para())
    destination = package(para())
    sxml, _, _ = body_of(source)
    assert core.import_content(source, [], destination, sxml, 999999) == []
    assert core.import_content(source, (), destination, sxml, 0, 7) == []
    assert (
        core.import_content(
            source=source, elements=[], destination=destination, parent=sxml, parent_id=4, index=0
        )
        == []
    )


def selection_case(kind):
    """(source, elements, destination, parent, parent_id) of a refused call."""
    source = package(
        para("a")
        + "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
        + "<w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt>"
    )
    destination = header_footer_package()
    xml, body, blocks = body_of(source)
    dxml, dbody, _ = body_of(destination)
    inner = next(i for i in xml.element_ids() if xml.qname(i) == (W, "tc"))
    inner_p = xml.element_children(inner)[0]
    sdt_p = [i for i in xml.element_ids() if xml.qname(i) == (W, "p")][-1]
    run = xml.element_children(blocks[0])[0]
    foreign = core.Package.new().xml("/word/document.xml")
    cases = {
        "parent elsewhere": (source, [(xml, blocks[0])], destination, foreign, 0),
        "element elsewhere": (source, [(foreign, 0)], destination, dxml, dbody),
        "not a block": (source, [(xml, run)], destination, dxml, dbody),
        "dead node": (source, [(xml, 10**6)], destination, dxml, dbody),
        "inside sdt": (source, [(xml, sdt_p)], destination, dxml, dbody),
        "nested": (source, [(xml, inner_p), (xml, blocks[1])], destination, dxml, dbody),
        "not a container": (source, [(xml, blocks[0])], destination, dxml, dxml.root),
        "sdt container": (source, [(xml, blocks[0])], destination, dxml, dbody),
    }
    return cases[kind]


@pytest.mark.parametrize(
    "kind,exception,message",
    [
        ("parent elsewhere", ValueError, "Element does not belong to this package"),
        ("element elsewhere", ValueError, "Element does not belong to this package"),
        ("not a block", ValueError, "Import accepts paragraph/table blocks"),
        ("dead node", ValueError, "Import accepts paragraph/table blocks"),
        (
            "inside sdt",
            NotImplementedError,
            "Editing inside fields, content controls or other opaque containers is unsupported",
        ),
        ("nested", ValueError, "Import selection contains nested blocks"),
        (
            "not a container",
            ValueError,
            "Import destination must be a body, header, footer or table cell",
        ),
    ],
)
def test_selection_checks(kind, exception, message):
    source, elements, destination, parent, parent_id = selection_case(kind)
    before = (source.bytes(), destination.bytes())
    with pytest.raises(exception, match=f"^{message}$"):
        core.import_content(source, elements, destination, parent, parent_id)
    assert (source.bytes(), destination.bytes()) == before


# ---- refusals of the scan and the finish ----

FIELD = (
    '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>'
    '<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'
)


@pytest.mark.parametrize(
    "body,kwargs,exception,message",
    [
        (FIELD, {}, NotImplementedError, "Unsupported imported structure: fldChar"),
        (
            '<w:p><w:fldSimple w:instr="PAGE"/></w:p>',
            {},
            NotImplementedError,
            "Unsupported imported structure: fldSimple",
        ),
        (
            '<w:p><w:ins w:id="1" w:author="a"><w:r><w:t>x</w:t></w:r></w:ins></w:p>',
            {},
            NotImplementedError,
            "Unsupported imported structure: ins",
        ),
        (
            '<w:p><w:commentRangeStart w:id="0"/></w:p>',
            {},
            NotImplementedError,
            "Unsupported imported structure: commentRangeStart",
        ),
        (
            '<w:p><w:pPr><w:pStyle w:val="Nope"/></w:pPr></w:p>',
            {"style_records": [style("S")]},
            ValueError,
            "Missing style Nope",
        ),
        (
            '<w:p><w:pPr><w:pStyle w:val="S"/></w:pPr></w:p>',
            {"style_records": [style("S"), style("S")]},
            ValueError,
            "Ambiguous style S",
        ),
        (
            "<w:p><w:pPr><w:pStyle/></w:pPr></w:p>",
            {"style_records": [style("S")]},
            ValueError,
            "Style reference has no value",
        ),
        (
            '<w:p><w:pPr><w:pStyle w:val="S"/></w:pPr></w:p>',
            {},
            ValueError,
            "Missing StyleDefinitionsPart part",
        ),
        (
            '<w:p><w:pPr><w:numPr><w:numId w:val="5"/></w:numPr></w:pPr></w:p>',
            {"numbering_records": [abstract(0), num(1, 0)]},
            ValueError,
            "Missing num numbering definition",
        ),
        (
            '<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:p>',
            {"numbering_records": [num(1, 3)]},
            ValueError,
            "Missing abstractNum numbering definition",
        ),
        (
            '<w:p><w:pPr><w:numPr><w:numId w:val=" 1"/></w:numPr></w:pPr></w:p>',
            {"numbering_records": [abstract(0), num(1, 0)]},
            ValueError,
            "Invalid imported identifier",
        ),
        (
            '<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:p>',
            {"numbering_records": [abstract(0, extra='<w:lvlPicBulletId w:val="0"/>'), num(1, 0)]},
            NotImplementedError,
            "Unsupported imported structure: lvlPicBulletId",
        ),
        ('<w:p><w:bookmarkStart w:id="1"/></w:p>', {}, ValueError, "Bookmark has no name"),
        ("<w:p><w:bookmarkEnd/></w:p>", {}, ValueError, "Missing imported identifier"),
        (
            '<w:p><w:hyperlink r:id="rIdNo"/></w:p>',
            {},
            ValueError,
            "Missing relationship rIdNo in /word/document.xml",
        ),
        (
            '<w:p><w:hyperlink r:id="rIdL"/></w:p>',
            {"rels": [("rIdL", REL + "hyperlink", "styles.xml")]},
            NotImplementedError,
            "Internal hyperlink package targets are unsupported",
        ),
        (
            '<w:p><w:r><w:object r:id="rIdC"/></w:r></w:p>',
            {"rels": [("rIdC", REL + "chart", "x.xml")]},
            NotImplementedError,
            "Unsupported imported structure: object",
        ),
        (
            '<w:p><w:r><w:drawing><a:graphic r:id="rIdC"/></w:drawing></w:r></w:p>',
            {"rels": [("rIdC", REL + "chart", "https://x/c", "External")]},
            NotImplementedError,
            f"Unsupported imported relationship: {REL}chart",
        ),
        (
            bookmarked("m", ident=1) + bookmarked("m", ident=2),
            {},
            ValueError,
            "Ambiguous imported bookmark name",
        ),
        (
            '<w:p><a:stCxn id="1"/></w:p>',
            {},
            NotImplementedError,
            "Drawing connector identities are unsupported",
        ),
    ],
)
def test_refusals_leave_both_packages_unchanged(body, kwargs, exception, message):
    source = package(body, **kwargs)
    destination = package(para(), [style("S")], [abstract(0), num(1, 0)])
    before = (source.bytes(), destination.bytes())
    with pytest.raises(exception, match=f"^{message}$"):
        import_body(source, destination)
    assert (source.bytes(), destination.bytes()) == before


def test_image_with_own_relationships_refused():
    source = package(
        picture(),
        rels=[("rIdImg", REL + "image", "media/image1.png")],
        media={"/word/media/image1.png": PNG},
    )
    data = build(
        parts={"/word/media/image1.png": ("image/png", PNG)},
        rels={
            "/word/document.xml": [("rIdImg", REL + "image", "media/image1.png")],
            "/word/media/image1.png": [("rIdX", REL + "image", "image1.png")],
        },
        document=document(picture()),
    )
    source = core.Package(data)
    with pytest.raises(NotImplementedError, match="^Image has additional package dependencies$"):
        import_body(source, core.Package.new())


@pytest.mark.parametrize(
    "destination_body,message",
    [
        ('<w:p><w:bookmarkStart w:name="x"/></w:p>', "Missing imported identifier"),
        ('<w:p><w:bookmarkStart w:id=" 7" w:name="x"/></w:p>', "Invalid imported identifier"),
        ('<w:p w14:paraId="XYZ"/>', "Invalid imported identifier"),
    ],
)
def test_census_refusals(destination_body, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        import_body(package(para()), package(destination_body))


# ---- determinism, locking, arguments ----


def rich_source():
    numbered = '<w:pPr><w:pStyle w:val="Child"/><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr>'
    link = '<w:hyperlink r:id="rIdLink"><w:r><w:t>l</w:t></w:r></w:hyperlink>'
    return package(
        para(ppr=numbered, extra=link) + picture() + bookmarked("b", anchor="b"),
        [style("Base"), style("Child", based_on="Base")],
        [abstract(0), num(1, 0)],
        rels=[
            ("rIdImg", REL + "image", "media/image1.png"),
            ("rIdLink", REL + "hyperlink", "https://example.com", "External"),
        ],
        media={"/word/media/image1.png": PNG},
    )


def test_same_import_twice_gives_equal_bytes():
    # Both runs start from the very same input bytes: packages built twice
    # would differ in their entries' time stamps.
    source = rich_source().bytes()
    empty = package(para(), [style("Base")], [abstract(0), num(1, 0)]).bytes()
    results = []
    for _ in range(2):
        destination = core.Package(empty)
        import_body(core.Package(source), destination)
        results.append(destination.bytes())
    assert results[0] == results[1]
    assert_sound(core.Package(results[0]), rich_source())


def test_source_is_never_changed():
    source = rich_source()
    before = source.bytes()
    import_body(source, core.Package.new())
    assert source.bytes() == before


@pytest.mark.parametrize("make,rounds", [(lambda: package(para()), 3000), (rich_source, 100)])
def test_opposite_imports_in_two_threads_both_finish(make, rounds):
    # Each pair of packages is imported into each other by two threads at
    # once; several pairs run side by side, so that a lock order that could
    # deadlock very likely does within the rounds. However slow the machine,
    # the test waits while the rounds advance; it fails when none does.
    pairs = [(make(), make()) for _ in range(3)]

    def importer(source, destination):
        xml, _, blocks = body_of(source)
        dxml, dbody, _ = body_of(destination)

        def work(step):
            for _ in range(rounds):
                core.import_content(source, [(xml, blocks[0])], destination, dxml, dbody)
                step()

        return work

    errors = run_threads(
        *(importer(*args) for first, second in pairs for args in ((first, second), (second, first)))
    )
    assert errors == []
    expected = rounds + len(body_of(make())[2])
    assert all(len(body_of(p)[2]) == expected for pair in pairs for p in pair)


@pytest.mark.parametrize(
    "elements,message",
    [
        ("\ud800", r"argument 'elements' must be a sequence of \(Xml, int\) tuples, not str"),
        (5, r"argument 'elements' must be a sequence of \(Xml, int\) tuples, not int"),
        ([(1, 2)], r"argument 'elements' must be a sequence of \(Xml, int\) tuples"),
        ([("a",)], r"argument 'elements' must be a sequence of \(Xml, int\) tuples"),
    ],
)
def test_elements_argument_type_errors(elements, message):
    source = package(para())
    destination = package(para())
    xml, body, _ = body_of(destination)
    with pytest.raises(TypeError, match=message) as caught:
        core.import_content(source, elements, destination, xml, body)
    assert caught.value.__notes__ == ["while processing 'elements'"]


def test_negative_node_id_is_an_overflow():
    source = package(para())
    xml, body, _ = body_of(source)
    destination = package(para())
    with pytest.raises(OverflowError) as caught:
        core.import_content(source, [(xml, -1)], destination, xml, body)
    assert caught.value.__notes__ == ["while processing 'elements'"]
    with pytest.raises(OverflowError) as caught:
        core.import_content(source, [], destination, xml, body, -2)
    assert caught.value.__notes__ == ["while processing 'index'"]


SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"


def signed(body):
    return core.Package(
        build(
            parts={
                "/_xmlsignatures/sig1.xml": (SIGNATURE_CT, b"<s/>"),
                "/word/styles.xml": (STYLES_CT, styles(style("S"))),
            },
            rels={"/word/document.xml": [("rIdS", REL + "styles", "styles.xml")]},
            document=document(body),
        )
    )


def test_signed_destination_refused_at_the_first_write_and_signed_source_read():
    source = package(para(ppr='<w:pPr><w:pStyle w:val="S"/></w:pPr>'), [style("S")])
    destination = signed(para())
    before = destination.bytes()
    with pytest.raises(ValueError, match="^Signed packages are read-only$"):
        import_body(source, destination)
    assert destination.bytes() == before
    plain = core.Package.new()
    import_body(signed(para("from a signed source")), plain)
    assert "from a signed source" in plain.read_part("/word/document.xml").decode()


def test_part_created_before_a_failed_insertion_stays():
    # The block fits its source, but not under a table cell of the
    # destination: the depth limit refuses it after the styles part exists.
    depth = 252
    block = (
        '<w:p><w:pPr><w:pStyle w:val="S"/></w:pPr>'
        + "<w:hyperlink>" * depth
        + "</w:hyperlink>" * depth
        + "</w:p>"
    )
    source = package(block, [style("S")])
    destination = header_footer_package()
    assert "/word/styles.xml" not in destination.part_names()
    xml, cell = container(destination, "tc")
    children = xml.children(cell)
    with pytest.raises(ValueError, match="^XML exceeds the depth limit of 256$"):
        import_body(source, destination, parent=(xml, cell))
    assert "/word/styles.xml" in destination.part_names()
    assert xml.children(cell) == children
    # Shallower, the same import goes through.
    import_body(source, destination)


IMPORT_MEMORY = """
import sys
sys.path.insert(0, sys.argv[1])
import quorvel._core as core
from minidocx import W, build

def peak():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM"))

def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")

def blocks_of(package):
    xml = package.xml(package.main_part)
    body = xml.element_children(xml.root)[0]
    return xml, body, [(xml, b) for b in xml.element_children(body)]

count = int(sys.argv[2])
body = "".join(f"<w:p><w:r><w:t>Paragraph {i}</w:t></w:r></w:p>" for i in range(count))
source = core.Package(build(document=f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode()))
_, _, blocks = blocks_of(source)
# The schema tables load once per process: not part of what an import holds.
warm = core.Package.new()
wxml, wbody, _ = blocks_of(warm)
core.import_content(source, blocks[:1], warm, wxml, wbody)
destination = core.Package.new()
dxml, dbody, _ = blocks_of(destination)
reset_peak()
before = peak()
inserted = core.import_content(source, blocks, destination, dxml, dbody)
print(len(body.encode()), len(inserted), peak() - before)
"""


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer runtime owns the heap"
)
def test_import_of_many_small_paragraphs_holds_little_per_block():
    # A standalone tree per pending block cost kilobytes each (about 150
    # times the imported XML for 20,000 short paragraphs).
    tests = str(Path(__file__).parent)
    result = subprocess.run(
        [sys.executable, "-P", "-c", IMPORT_MEMORY, tests, "20000"],
        capture_output=True,
        text=True,
        check=True,
    )
    size, inserted, grown = map(int, result.stdout.split())
    assert inserted == 20000
    assert grown < 20 * size
