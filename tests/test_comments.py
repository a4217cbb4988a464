"""Comments: the comment parts and their ids, adding comments with their
records and anchors, the collection and the views of one comment, and the
refusals, each of which leaves every tree as it was."""

from __future__ import annotations

import io
import json
import zipfile

import pytest

import minidocx
from helpers import MC, REL, SIGNED_PACKAGE, W
from quorvel._core import NativeComments, NativeStory, Package, Xml

W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
W15 = "http://schemas.microsoft.com/office/word/2012/wordml"
W16CID = "http://schemas.microsoft.com/office/word/2016/wordml/cid"
W16CEX = "http://schemas.microsoft.com/office/word/2018/wordml/cex"
CT = "application/vnd.openxmlformats-officedocument.wordprocessingml."
MAIN = "/word/document.xml"

# kind -> (part name, content type, relationship type, root with a hole).
PARTS = {
    "comments": (
        "/word/comments.xml",
        CT + "comments+xml",
        REL + "comments",
        f'<w:comments xmlns:w="{W}" xmlns:w14="{W14}">{{}}</w:comments>',
    ),
    "extended": (
        "/word/commentsExtended.xml",
        CT + "commentsExtended+xml",
        "http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
        f'<w15:commentsEx xmlns:w15="{W15}">{{}}</w15:commentsEx>',
    ),
    "ids": (
        "/word/commentsIds.xml",
        CT + "commentsIds+xml",
        "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds",
        f'<w16cid:commentsIds xmlns:w16cid="{W16CID}">{{}}</w16cid:commentsIds>',
    ),
    "extensible": (
        "/word/commentsExtensible.xml",
        CT + "commentsExtensible+xml",
        "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible",
        f'<w16cex:commentsExtensible xmlns:w16cex="{W16CEX}">{{}}</w16cex:commentsExtensible>',
    ),
}
PART_NAMES = {kind: spec[0] for kind, spec in PARTS.items()}
BODY = "<w:p><w:r><w:t>The brown fox</w:t></w:r></w:p>"


def docx(body: str = BODY, extra=None, rels=None, **parts: str) -> bytes:
    """A package whose body holds `body`; each keyword names a comment part
    and gives the XML inside its root."""
    files = dict(extra or {})
    relationships = []
    for i, (kind, inner) in enumerate(parts.items()):
        name, content_type, rel_type, root = PARTS[kind]
        files[name] = (content_type, root.format(inner).encode())
        relationships.append((f"rIdC{i}", rel_type, name.rsplit("/", 1)[1]))
    document = (
        f'<w:document xmlns:w="{W}" xmlns:w14="{W14}"><w:body>{body}</w:body></w:document>'
    ).encode()
    all_rels = {MAIN: relationships, **(rels or {})}
    return minidocx.build(files, all_rels, document=document)


def comment(ident, text="note", para=None, author="Ann", extra=""):
    attrs = f' w14:paraId="{para}"' if para else ""
    return (
        f'<w:comment w:id="{ident}" w:author="{author}"{extra}>'
        f"<w:p{attrs}><w:r><w:t>{text}</w:t></w:r></w:p></w:comment>"
    )


def anchored(ident, text="brown"):
    return (
        f'<w:p><w:commentRangeStart w:id="{ident}"/><w:r><w:t>{text}</w:t></w:r>'
        f'<w:commentRangeEnd w:id="{ident}"/><w:r><w:commentReference w:id="{ident}"/></w:r></w:p>'
    )


def main_story(package):
    main = package.xml(MAIN)
    return NativeStory(main, main.root)


def span(package, literal="brown"):
    return main_story(package).find(literal)


def named(xml, uri, local):
    return [i for i in xml.element_ids() if tuple(xml.qname(i)) == (uri, local)]


def attrs(xml, node):
    """(uri, local, value) of every attribute of `node`, in stored order."""
    return [tuple(a) for a in json.loads(xml.node(node))["attributes"]]


def snapshot(package):
    """Bytes and revision of the main part and every comment part, and the
    part names: what a refused call must leave alone."""
    out = {"names": package.part_names()}
    for name in [MAIN, *PART_NAMES.values()]:
        if name in out["names"]:
            xml = package.xml(name)
            out[name] = (xml.bytes(), xml.revision)
    return out


def reopened(package):
    return Package(package.bytes())


def unzip(data: bytes, name: str) -> bytes:
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return archive.read(name.lstrip("/"))


def signed(data_parts, body=BODY) -> bytes:
    sig = "http://schemas.openxmlformats.org/package/2006/relationships/digital-signature/origin"
    extra = {
        "/_xmlsignatures/origin.sigs": (
            "application/vnd.openxmlformats-package.digital-signature-origin",
            b"",
        )
    }
    sig_rels = {"/": [("rIdSig", sig, "_xmlsignatures/origin.sigs")]}
    return docx(body, extra=extra, rels=sig_rels, **data_parts)


# ---- parts and identifiers ----


def test_package_without_comment_parts_reads_without_creating_anything():
    data = docx()
    package = Package(data)
    comments = NativeComments(package)
    assert comments.items() == []
    with pytest.raises(KeyError) as raised:
        comments.get(0)
    assert raised.value.args == ("0",)
    assert package.part_names() == Package(data).part_names()
    assert package.bytes() == data


def test_add_to_a_plain_package_writes_a_plain_comment():
    package = Package(docx())
    made = NativeComments(package).add(
        span(package), "note", "Ann", date="2024-05-01T12:00:00+02:00"
    )
    assert made.id == 0
    names = package.part_names()
    assert PART_NAMES["comments"] in names
    assert not {PART_NAMES[k] for k in ("extended", "ids", "extensible")} & set(names)
    part = package.xml(PART_NAMES["comments"])
    (node,) = named(part, W, "comment")
    assert attrs(part, node) == [
        (W, "id", "0"),
        (W, "author", "Ann"),
        (W, "initials", ""),
        (W, "date", "2024-05-01T10:00:00Z"),
    ]
    assert b"paraId" not in part.bytes()
    main = package.xml(MAIN)
    order = [main.qname(i)[1] for i in main.element_ids()]
    assert order[order.index("commentRangeStart") :] == [
        "commentRangeStart", "r", "t", "commentRangeEnd", "r", "commentReference", "r", "t",
    ]  # fmt: skip
    # The saved package carries the same comment.
    again = NativeComments(reopened(package)).items()
    assert [(c.id, c.text, c.author, c.range.text) for c in again] == [(0, "note", "Ann", "brown")]


def test_add_with_every_extension_part_links_all_four_parts():
    package = Package(docx(comments="", extended="", ids="", extensible=""))
    made = NativeComments(package).add(span(package), "note", "Ann", "AN", "2024-05-01T10:00:00Z")
    part = package.xml(PART_NAMES["comments"])
    (paragraph,) = named(part, W, "p")
    assert part.attribute(paragraph, W14, "paraId") == "00000001"
    assert part.attribute(paragraph, MC, "Ignorable") == "w14"
    extended, ids, extensible = (
        package.xml(PART_NAMES[k]) for k in ("extended", "ids", "extensible")
    )
    (ex,) = named(extended, W15, "commentEx")
    assert attrs(extended, ex) == [(W15, "paraId", "00000001")]
    (cid,) = named(ids, W16CID, "commentId")
    assert attrs(ids, cid) == [(W16CID, "paraId", "00000001"), (W16CID, "durableId", "00000001")]
    (cex,) = named(extensible, W16CEX, "commentExtensible")
    assert attrs(extensible, cex) == [
        (W16CEX, "durableId", "00000001"),
        (W16CEX, "dateUtc", "2024-05-01T10:00:00Z"),
    ]
    assert made.resolved is False and made.parent is None
    # Re-opened, the four parts still agree.
    saved = package.bytes()
    assert b'w16cid:durableId="00000001"' in unzip(saved, PART_NAMES["ids"])
    assert b'w15:paraId="00000001"' in unzip(saved, PART_NAMES["extended"])
    assert [c.text for c in NativeComments(Package(saved)).items()] == ["note"]


def test_only_a_commentsextended_part_gives_a_paragraph_id_without_durable_id():
    package = Package(docx(comments="", extended=""))
    NativeComments(package).add(span(package), "note", "Ann")
    assert b'w15:paraId="00000001"' in package.xml(PART_NAMES["extended"]).bytes()
    assert PART_NAMES["ids"] not in package.part_names()


def test_comment_ids_avoid_comments_and_orphan_anchors():
    body = '<w:p><w:r><w:t>The brown fox</w:t></w:r><w:r><w:commentReference w:id="1"/></w:r></w:p>'
    package = Package(docx(body, comments=comment(0) + comment(2)))
    made = NativeComments(package).add(span(package), "x", "Ann")
    assert made.id == 3


def test_paragraph_and_durable_ids_come_from_the_comment_parts_only():
    # The main document's paragraph id 00000002 is not consulted; the parts
    # hold 00000001 and 0000000a (either case counts).
    body = '<w:p w14:paraId="00000002"><w:r><w:t>The brown fox</w:t></w:r></w:p>'
    package = Package(
        docx(
            body,
            comments=comment(0, para="00000001"),
            extended='<w15:commentEx w15:paraId="00000001"/><w15:commentEx w15:paraId="0000000a"/>',
            ids='<w16cid:commentId w16cid:paraId="00000001" w16cid:durableId="00000002"/>',
        )
    )
    NativeComments(package).add(span(package), "x", "Ann")
    ids = package.xml(PART_NAMES["ids"])
    records = named(ids, W16CID, "commentId")
    assert attrs(ids, records[-1]) == [
        (W16CID, "paraId", "00000002"),
        (W16CID, "durableId", "00000001"),
    ]


def test_lines_become_paragraphs():
    package = Package(docx())
    made = NativeComments(package).add(span(package), "first\nsec\tond\v", "Ann")
    assert made.text == "first\nsec\tond\x0b"
    part = package.xml(PART_NAMES["comments"])
    first, second = named(part, W, "p")
    assert len(named(part, W, "annotationRef")) == 1
    assert part.parent(named(part, W, "annotationRef")[0]) in part.children(first)
    assert len(named(part, W, "tab")) == 1 and len(named(part, W, "br")) == 1
    three = NativeComments(package).add(span(package, "fox"), "a\n\nb", "Ann")
    assert three.text == "a\n\nb"


def test_empty_range_puts_the_anchors_at_the_caret():
    package = Package(docx())
    caret = main_story(package).range(4, 4)
    made = NativeComments(package).add(caret, "x", "Ann")
    main = package.xml(MAIN)
    (paragraph,) = named(main, W, "p")
    kids = [main.qname(i)[1] for i in main.element_children(paragraph)]
    assert kids == ["r", "commentRangeStart", "commentRangeEnd", "r", "r"]
    assert made.range.text == "" and made.range.start == 4


@pytest.mark.parametrize("ident", ["+3", "3"])
def test_views_read_the_markup(ident):
    extra = ""
    package = Package(docx(anchored(3), comments=comment(ident, "hello", author="Bo", extra=extra)))
    (found,) = NativeComments(package).items()
    assert (found.id, found.text, found.author) == (3, "hello", "Bo")
    assert NativeComments(package).get(3).range.text == "brown"


def test_author_missing_is_none_and_empty_is_empty():
    package = Package(
        docx(comments='<w:comment w:id="1"><w:p/></w:comment>' + comment(2, author=""))
    )
    first, second = NativeComments(package).items()
    assert first.author is None and second.author == ""


def test_get_reports_ambiguous_and_invalid_ids():
    package = Package(docx(comments=comment(7) + comment(7)))
    with pytest.raises(ValueError, match="^Ambiguous comment ID$"):
        NativeComments(package).get(7)
    with pytest.raises(KeyError) as raised:
        NativeComments(package).get(8)
    assert raised.value.args == ("8",)
    package = Package(docx(comments=comment(1) + comment("x")))
    assert len(NativeComments(package).items()) == 2
    with pytest.raises(ValueError, match="^Invalid comment ID$"):
        NativeComments(package).get(1)
    with pytest.raises(ValueError, match="^Invalid comment ID$"):
        _ = NativeComments(package).items()[1].id


def test_range_needs_complete_anchors():
    body = '<w:p><w:commentRangeStart w:id="1"/><w:r><w:t>x</w:t></w:r></w:p>'
    package = Package(docx(body, comments=comment(1)))
    with pytest.raises(
        NotImplementedError, match="^Reply needs one complete anchor in the main story$"
    ):
        _ = NativeComments(package).get(1).range


def test_argument_errors_name_the_argument():
    package = Package(docx())
    comments = NativeComments(package)
    with pytest.raises(TypeError) as raised:
        comments.get("1")
    assert "while processing 'ident'" in raised.value.__notes__
    with pytest.raises(OverflowError):
        comments.get(2**63)
    with pytest.raises(TypeError) as raised:
        comments.add("brown", "x", "Ann")
    assert "while processing 'span'" in raised.value.__notes__
    with pytest.raises(TypeError) as raised:
        NativeComments(b"data")
    assert "while processing 'package'" in raised.value.__notes__


# ---- refusals: every tree as it was ----

LINKED = {
    "comments": comment(0, para="00000001"),
    "extended": '<w15:commentEx w15:paraId="00000001"/>',
}


def refuse(data, call, exception, message):
    package = Package(data)
    before = snapshot(package)
    with pytest.raises(exception) as raised:
        call(package)
    if message is not None:
        assert raised.value.args[0] == message
    assert snapshot(package) == before
    return raised.value


def add(text="note", author="Ann", initials="", date=None, literal="brown"):
    def call(package):
        return NativeComments(package).add(span(package, literal), text, author, initials, date)

    return call


def test_stale_range_is_refused():
    package = Package(docx(**LINKED))
    found = span(package)
    package.xml(MAIN).set_attribute(package.xml(MAIN).root, "", "x", "1")
    before = snapshot(package)
    with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
        NativeComments(package).add(found, "note", "Ann")
    assert snapshot(package) == before


def original(package):
    main = package.xml(MAIN)
    NativeComments(package).add(NativeStory(main, main.root, "original").find("brown"), "n", "A")


def foreign(package):
    other = Xml(f'<w:body xmlns:w="{W}"><w:p><w:r><w:t>brown</w:t></w:r></w:p></w:body>'.encode())
    NativeComments(package).add(NativeStory(other, other.root).find("brown"), "n", "A")


def across(package):
    NativeComments(package).add(main_story(package).range(2, 16), "n", "A")


TWO_PARAGRAPHS = BODY + "<w:p><w:r><w:t>second</w:t></w:r></w:p>"


@pytest.mark.parametrize(
    ("data", "call", "exception", "message"),
    [
        (docx(), original, NotImplementedError, "Original text view is read-only"),
        (docx(), foreign, ValueError, "Comment range must belong to this document main story"),
        (docx(TWO_PARAGRAPHS), across, NotImplementedError, "Cross-paragraph replacement is unsupported"),
        (docx(), add(date="2024-05-01T12:00:00"), ValueError, "date requires a timezone-aware datetime"),
        (
            docx(comments="", extensible=""),
            add(),
            ValueError,
            "commentsExtensible is missing its commentsIds linkage",
        ),
        (docx(comments=comment("x")), add(), ValueError, "Invalid comment ID"),
        (
            docx(BODY + '<w:p><w:commentRangeStart w:id="zz"/></w:p>', comments=""),
            add(),
            ValueError,
            "Invalid comment linkage ID",
        ),
        (
            docx(comments=comment(0, para="zz"), extended=""),
            add(),
            ValueError,
            "Invalid comment linkage ID",
        ),
        (
            docx(comments="", extended='<w15:commentEx w15:paraId="1"/><w15:commentEx w15:paraId="01"/>'),
            add(),
            None,
            None,
        ),
        (
            docx(**LINKED),
            add(text="a\r\nb"),
            NotImplementedError,
            "Paragraph insertion/joining is unsupported; use \\v for a line break",
        ),
        (docx(**LINKED), add(text="a\x01"), ValueError, "Illegal XML character"),
        (
            docx(comments="", extended='<x:foo xmlns:x="urn:x"/>'),
            add(),
            ValueError,
            "x:foo has no unambiguous slot in w15:CT_CommentsEx/w15:commentsEx; supply index=",
        ),
        (docx(**LINKED), add(author="a\ud800"), ValueError, None),
        (docx(**LINKED), add(text="\udfff"), ValueError, None),
        (signed({}), add(), ValueError, SIGNED_PACKAGE),
        (signed(LINKED), add(), ValueError, "Signed packages are read-only"),
    ],
)  # fmt: skip
def test_add_refusals_leave_every_tree_unchanged(data, call, exception, message):
    if exception is None:
        # Ids 1 and 01 are one number: allocation skips it without refusal.
        package = Package(data)
        call(package)
        assert b'w15:paraId="00000002"' in package.xml(PART_NAMES["extended"]).bytes()
        return
    refuse(data, call, exception, message)


def test_lone_surrogates_raise_value_error_with_the_argument_named():
    package = Package(docx())
    error = refuse(docx(), add(initials="\ud800"), ValueError, None)
    assert "while processing 'initials'" in error.__notes__
    with pytest.raises(ValueError):
        NativeComments(package).add(span(package), "x", "Ann", date="\ud800")


# ---- the node limit: a full part refuses before any part changes ----

SLOTS = 1_000_000
LIMIT = "XML exceeds the one-million allocated-node limit"


def padding(nodes: int) -> str:
    return "<!---->" * nodes


@pytest.mark.parametrize("kind", ["comments", "extended", "ids", "extensible"])
def test_a_full_comment_part_refuses_the_whole_add(kind):
    parts = {"comments": comment(0, para="00000001"), "extended": "", "ids": "", "extensible": ""}
    # The root, its records and the padding fill the part to the limit.
    used = {"comments": 1 + 5, "extended": 1, "ids": 1, "extensible": 1}[kind]
    parts[kind] += padding(SLOTS - used)
    refuse(docx(**parts), add(), ValueError, LIMIT)


def test_a_full_main_document_refuses_before_the_comment_is_written():
    # document, body, p, r, t, text: six slots before the padding.
    body = BODY + padding(SLOTS - 6)
    refuse(docx(body), add(), ValueError, LIMIT)
    refuse(docx(body, comments=""), add(), ValueError, LIMIT)


def test_ids_stay_fresh_across_edits_made_elsewhere():
    """A collection remembers the ids in use between its own additions; every
    other change of the main document or the comments part is seen."""
    body = "<w:p><w:r><w:t>one two three four five</w:t></w:r></w:p>"
    package = Package(docx(body))
    comments = NativeComments(package)
    assert comments.add(span(package, "one"), "a", "A").id == 0
    # An anchor written by hand into the main document takes id 1.
    main = package.xml(MAIN)
    (paragraph,) = named(main, W, "p")
    main.insert_xml(paragraph, 0, f'<w:commentRangeStart xmlns:w="{W}" w:id="1"/>'.encode())
    assert comments.add(span(package, "two"), "b", "B").id == 2
    # Another collection of the same package, and a reply, add comments too.
    assert NativeComments(package).add(span(package, "three"), "c", "C").id == 3
    assert comments.get(0).reply("r", "R").id == 4
    assert comments.add(span(package, "four"), "d", "D").id == 5
    # A comment element written by hand into the comments part.
    part = package.xml(PART_NAMES["comments"])
    part.insert_xml(
        part.root, 0, comment(6).replace("<w:comment ", f'<w:comment xmlns:w="{W}" ').encode()
    )
    assert comments.add(span(package, "five"), "e", "E").id == 7
    assert sorted(c.id for c in comments.items()) == [0, 2, 3, 4, 5, 6, 7]


def test_a_range_over_another_story_of_the_package_is_refused():
    package = Package(docx(anchored(0), comments=comment(0, "inside")))
    part = package.xml(PART_NAMES["comments"])
    (body,) = named(part, W, "comment")
    inside = NativeStory(part, body).find("inside")
    before = snapshot(package)
    with pytest.raises(ValueError, match="^Comment range must belong to this document main story$"):
        NativeComments(package).add(inside, "n", "A")
    assert snapshot(package) == before


@pytest.mark.parametrize("argument", ["text", "author", "initials", "date"])
def test_lone_surrogates_in_a_reply_raise_value_error(argument):
    package = Package(docx(anchored(0), comments=comment(0)))
    (head,) = NativeComments(package).items()
    values = {"text": "re", "author": "Bob", "initials": "", "date": None, argument: "x\udc00"}
    before = snapshot(package)
    with pytest.raises(ValueError) as raised:
        head.reply(**values)
    assert f"while processing '{argument}'" in raised.value.__notes__
    assert snapshot(package) == before
