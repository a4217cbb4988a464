"""Footnotes: the part found or created with its separator notes, ordinary
notes listed and read, reference runs, notes created from blocks, anchored
after a text range and deleted with their references."""

import io

import docx
import pytest
from lxml import etree

import quorvel._core as core
from minidocx import CT, REL, W, build

FOOTNOTES_CT = CT + "footnotes+xml"
SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"
SEPARATORS = (
    '<w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote>'
    '<w:footnote w:type="continuationSeparator" w:id="0"><w:p/></w:footnote>'
)


def note(ident, text="", kind=None):
    attrs = (f' w:type="{kind}"' if kind else "") + (
        f' w:id="{ident}"' if ident is not None else ""
    )
    return f'<w:footnote{attrs}><w:p><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p></w:footnote>'


def package_with(notes_body, document=None, extra_parts=None, extra_rels=None):
    xml = f'<w:footnotes xmlns:w="{W}">{notes_body}</w:footnotes>'.encode()
    parts = {"/word/footnotes.xml": (FOOTNOTES_CT, xml), **(extra_parts or {})}
    rels = [("rIdF", REL + "footnotes", "footnotes.xml")] + (extra_rels or [])
    kwargs = {"document": document} if document else {}
    return core.Package(build(parts=parts, rels={"/word/document.xml": rels}, **kwargs))


def footnotes_xml(package):
    return package.read_part(core.declared_part(package, "FootnotesPart").uri).decode()


def test_no_part_reads_create_nothing():
    data = build()
    package = core.Package(data)
    notes = core.NativeFootnotes(package)
    assert notes.items() == []
    with pytest.raises(KeyError) as raised:
        notes.get(1)
    assert raised.value.args == ("No footnote with id 1",)
    assert package.bytes() == data


def test_first_read_adds_special_notes_once():
    package = package_with(note(1, "a") + note(2, "b"))
    notes = core.NativeFootnotes(package)
    assert [n.id for n in notes.items()] == [1, 2]
    text = footnotes_xml(package)
    assert text.endswith(
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:pPr><w:spacing w:after="0" w:line="240" '
        'w:lineRule="auto"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:pPr><w:spacing w:after="0" '
        'w:line="240" w:lineRule="auto"/></w:pPr><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>'
        "</w:footnotes>"
    )
    once = package.bytes()
    notes.items()
    assert package.bytes() == once


def test_special_note_present_with_other_id():
    package = package_with('<w:footnote w:type="separator" w:id="5"/>' + note(1))
    core.NativeFootnotes(package).items()
    text = footnotes_xml(package)
    assert (
        text.count('w:type="separator"') == 1 and text.count('w:type="continuationSeparator"') == 1
    )


def test_signed_package_read_that_would_write_is_refused():
    xml = f'<w:footnotes xmlns:w="{W}">{note(1)}</w:footnotes>'.encode()
    data = build(
        parts={
            "/word/footnotes.xml": (FOOTNOTES_CT, xml),
            "/_xmlsignatures/s.xml": (SIGNATURE_CT, b"<s/>"),
        },
        rels={"/word/document.xml": [("rIdF", REL + "footnotes", "footnotes.xml")]},
    )
    package = core.Package(data)
    with pytest.raises(ValueError, match="^Signed packages are read-only$"):
        core.NativeFootnotes(package).items()
    assert package.bytes() == data


def test_kinds_ids_and_get():
    body = (
        SEPARATORS
        + note(3, "c", "continuationNotice")
        + note("+7", "x")
        + note("7a")
        + note(None)
        + note(4, "first")
        + note(4, "second")
        + note(-5, "neg", "normal")
    )
    notes = core.NativeFootnotes(package_with(body))
    items = notes.items()
    assert len(items) == 6
    assert items[0].id == 7
    for bad in items[1:3]:
        with pytest.raises(ValueError, match="^Invalid footnote ID$"):
            _ = bad.id
    assert notes.get(4).text == "first"
    assert notes.get(-5).text == "neg"
    for missing in (3, -1, 0):
        with pytest.raises(KeyError):
            notes.get(missing)
    with pytest.raises(OverflowError):
        notes.get(2**63)


def test_text_drops_leading_space_only():
    body = SEPARATORS + (
        '<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r>'
        '<w:r><w:t xml:space="preserve">word  </w:t></w:r></w:p></w:footnote>'
    )
    assert core.NativeFootnotes(package_with(body)).get(1).text == "word  "


def test_reference_run():
    run = core.NativeFootnotes(package_with(SEPARATORS + note(3))).get(3).reference()
    assert run.bytes().decode() == (
        f'<w:r xmlns:w="{W}"><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr>'
        '<w:footnoteReference w:id="3"/></w:r>'
    )


def test_create_empty_in_new_part_with_styles():
    package = core.Package(build())
    created = core.NativeFootnotes(package).create([])
    assert created.id == 1
    assert created.xml.same_state(package.xml("/word/footnotes.xml"))
    text = footnotes_xml(package)
    assert text.endswith(
        '<w:footnote w:id="1"><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr><w:r><w:rPr>'
        '<w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> </w:t>'
        "</w:r></w:p></w:footnote></w:footnotes>"
    )
    assert [(s.id, s.kind, s.name) for s in core.style_items(package)] == [
        ("FootnoteText", "paragraph", "footnote text"),
        ("FootnoteReference", "character", "footnote reference"),
    ]
    styles = package.read_part(core.declared_part(package, "StyleDefinitionsPart").uri).decode()
    assert "<w:basedOn" not in styles
    assert '<w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>' in styles
    assert '<w:rPr><w:sz w:val="20"/><w:szCs w:val="20"/></w:rPr>' in styles
    assert '<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>' in styles


def test_create_with_table_first_and_kept_style():
    package = package_with(SEPARATORS + note(5) + note("x"))
    notes = core.NativeFootnotes(package)
    table = f'<w:tbl xmlns:w="{W}"><w:tr/></w:tbl>'.encode()
    first = notes.create([table])
    assert first.id == 6
    styled = f'<w:p xmlns:w="{W}"><w:pPr><w:pStyle w:val="Mine"/></w:pPr><w:r><w:t>t</w:t></w:r></w:p>'.encode()
    second = notes.create([styled, table])
    assert second.id == 7
    text = footnotes_xml(package)
    assert (
        '<w:footnote w:id="6"><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr><w:r><w:rPr><w:rStyle '
        'w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r>'
        "</w:p><w:tbl><w:tr/></w:tbl></w:footnote>"
    ) in text
    assert (
        '<w:footnote w:id="7"><w:p><w:pPr><w:pStyle w:val="Mine"/></w:pPr><w:r><w:rPr><w:rStyle '
        'w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> </w:t></w:r>'
        "<w:r><w:t>t</w:t></w:r></w:p><w:tbl><w:tr/></w:tbl></w:footnote>"
    ) in text


def test_largest_id_never_wraps():
    package = package_with(SEPARATORS + note(2**63 - 1))
    notes = core.NativeFootnotes(package)
    notes.items()
    before = package.bytes()
    with pytest.raises(ValueError, match="^Footnote ids are exhausted$"):
        notes.create([])
    assert footnotes_xml(package).count("<w:footnote ") == 3
    assert package.read_part("/word/footnotes.xml") == core.Package(before).read_part(
        "/word/footnotes.xml"
    )


def test_malformed_block_changes_nothing():
    data = build()
    package = core.Package(data)
    with pytest.raises(ValueError):
        core.NativeFootnotes(package).create([f'<w:p xmlns:w="{W}"/>'.encode(), b"<w:p"])
    assert package.bytes() == data


def test_existing_styles_are_kept():
    styles = (
        f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="Normal"/>'
        '<w:style w:type="paragraph" w:styleId="FootnoteText"/>'
        '<w:style w:type="character" w:styleId="FootnoteReference"/></w:styles>'
    ).encode()
    data = build(
        parts={"/word/styles.xml": (CT + "styles+xml", styles)},
        rels={"/word/document.xml": [("rIdS", REL + "styles", "styles.xml")]},
    )
    package = core.Package(data)
    core.NativeFootnotes(package).create([])
    assert package.read_part("/word/styles.xml") == styles


def test_text_style_based_on_normal_when_present():
    styles = f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="Normal"/></w:styles>'.encode()
    package = core.Package(
        build(
            parts={"/word/styles.xml": (CT + "styles+xml", styles)},
            rels={"/word/document.xml": [("rIdS", REL + "styles", "styles.xml")]},
        )
    )
    core.NativeFootnotes(package).create([])
    text = package.read_part("/word/styles.xml").decode()
    assert (
        '<w:style w:type="paragraph" w:styleId="FootnoteText" w:customStyle="1"><w:name w:val="footnote text"/>'
        '<w:basedOn w:val="Normal"/>' in text
    )


BODY = (
    f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>one two three</w:t></w:r></w:p>'
    "</w:body></w:document>"
).encode()


def body_story(package):
    tree = package.xml("/word/document.xml")
    body = next(n for n in tree.element_ids() if tree.qname(n) == (W, "body"))
    return tree, core.NativeStory(tree, body)


def test_add_after_word_splits_runs():
    package = core.Package(build(document=BODY))
    tree, story = body_story(package)
    span = story.find("two")
    added = core.NativeFootnotes(package).add(
        span, [f'<w:p xmlns:w="{W}"><w:r><w:t>n</w:t></w:r></w:p>'.encode()]
    )
    assert added.id == 1
    text = tree.bytes().decode()
    expected = (
        '<w:r><w:t xml:space="preserve">one </w:t></w:r><w:r><w:t xml:space="preserve">two</w:t></w:r>'
        '<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r>'
        '<w:r><w:t xml:space="preserve"> three</w:t></w:r>'
    )
    assert expected in text
    assert story.text == "one two three"
    assert added.text == "n"


def test_add_refusals():
    header = f'<w:hdr xmlns:w="{W}"><w:p><w:r><w:t>head</w:t></w:r></w:p></w:hdr>'.encode()
    data = build(
        document=BODY,
        parts={"/word/header1.xml": (CT + "header+xml", header)},
        rels={"/word/document.xml": [("rIdH", REL + "header", "header1.xml")]},
    )
    package = core.Package(data)
    notes = core.NativeFootnotes(package)
    head = package.xml("/word/header1.xml")
    head_story = core.NativeStory(head, head.root)
    with pytest.raises(ValueError, match="^Footnote references belong in the main document story$"):
        notes.add(head_story.find("head"), [])
    tree, story = body_story(package)
    original = core.NativeStory(tree, story_body(tree), "original")
    with pytest.raises(NotImplementedError, match="^Original text view is read-only$"):
        notes.add(original.find("one"), [])
    span = story.find("one")
    tree.set_attribute(story_body(tree), W, "rsid", "1")
    with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
        notes.add(span, [])
    assert "/word/footnotes.xml" not in package.part_names()


def story_body(tree):
    return next(n for n in tree.element_ids() if tree.qname(n) == (W, "body"))


def test_delete_removes_bare_runs_and_lone_references():
    document = (
        f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>x</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>'
        '<w:footnoteReference w:id="2"/></w:r><w:r><w:footnoteReference w:id="02"/></w:r>'
        '<w:r><w:footnoteReference w:id="3"/></w:r></w:p>'
        '<w:p><w:footnoteReference w:id="2"/><w:r><w:t>kept</w:t></w:r></w:p>'
        '<w:p><w:footnoteReference w:id="2"/></w:p></w:body></w:document>'
    ).encode()
    header = (
        f'<w:hdr xmlns:w="{W}"><w:p><w:r><w:t>h</w:t><w:footnoteReference w:id="2"/></w:r></w:p>'
        "</w:hdr>"
    ).encode()
    package = package_with(
        SEPARATORS + note(2, "two") + note(3, "three"),
        document,
        {"/word/header1.xml": (CT + "header+xml", header)},
        [("rIdH", REL + "header", "header1.xml")],
    )
    notes = core.NativeFootnotes(package)
    two = notes.get(2)
    assert two.delete() == 4
    body = package.xml("/word/document.xml").bytes().decode()
    assert (
        '<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id="02"/></w:r><w:r><w:footnoteReference '
        'w:id="3"/></w:r></w:p><w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p/></w:body>'
    ) in body
    assert "<w:r><w:t>h</w:t></w:r>" in package.xml("/word/header1.xml").bytes().decode()
    assert [n.id for n in notes.items()] == [3]
    with pytest.raises(ReferenceError):
        _ = two.text
    assert notes.get(3).delete() == 1


def test_delete_unreferenced_and_invalid_id():
    package = package_with(SEPARATORS + note(9) + note("bad"))
    notes = core.NativeFootnotes(package)
    bad = notes.items()[1]
    before = package.bytes()
    with pytest.raises(ValueError, match="^Invalid footnote ID$"):
        bad.delete()
    assert package.bytes() == before
    assert notes.get(9).delete() == 0
    assert len(notes.items()) == 1


def test_blocks_argument_types():
    notes = core.NativeFootnotes(core.Package(build()))
    with pytest.raises(TypeError, match="blocks"):
        notes.create(b"<w:p/>")
    with pytest.raises(TypeError, match="blocks"):
        notes.create(["<w:p/>"])
    with pytest.raises(TypeError, match="span"):
        notes.add(1, [])


def test_python_docx_reads_package_with_notes():
    source = docx.Document()
    source.add_paragraph("alpha beta")
    buffer = io.BytesIO()
    source.save(buffer)
    package = core.Package(buffer.getvalue())
    tree = package.xml(package.main_part)
    body = story_body(tree)
    notes = core.NativeFootnotes(package)
    notes.add(core.NativeStory(tree, body).find("alpha"), [])
    notes.add(core.NativeStory(tree, body).find("beta"), [])
    notes.get(1).delete()
    reread = docx.Document(io.BytesIO(package.bytes()))
    assert reread.paragraphs[0].text == "alpha beta"
    part = next(p for p in reread.part.package.parts if p.partname.endswith("footnotes.xml"))
    ids = [e.get(f"{{{W}}}id") for e in etree.fromstring(part.blob).iter(f"{{{W}}}footnote")]
    assert ids == ["-1", "0", "2"]
    names = {s.element.name_val for s in reread.styles}
    assert {"footnote text", "footnote reference"} <= names


def test_text_drops_unicode_white_space():
    body = SEPARATORS + note(1, "\u2003\u00a0\u3000x\u2003")
    assert core.NativeFootnotes(package_with(body)).get(1).text == "x\u2003"
