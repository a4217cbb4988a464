"""Comment threads: replies nested in their parent's anchors, resolving and
reopening, parent and replies, and deleting a comment or a whole thread with
its records and anchors, checked on all four parts and after re-opening."""

from __future__ import annotations

import pytest

from helpers import MC, W
from quorvel._core import NativeComments, Package, add_declared_part
from test_comments import (
    BODY,
    MAIN,
    PART_NAMES,
    W14,
    W15,
    W16CEX,
    W16CID,
    anchored,
    attrs,
    comment,
    docx,
    named,
    refuse,
    reopened,
    signed,
    span,
)

CLASSES = [
    "WordprocessingCommentsPart",
    "WordprocessingCommentsExPart",
    "WordprocessingCommentsIdsPart",
    "WordCommentsExtensiblePart",
]


def full_package():
    """A package with all four (empty) comment parts."""
    package = Package(docx("<w:p><w:r><w:t>one two three</w:t></w:r></w:p>"))
    for name in CLASSES:
        add_declared_part(package, name)
    return package


def anchor_order(package):
    """(local name, id) of every comment anchor of the main part in order."""
    main = package.xml(MAIN)
    out = []
    for i in main.element_ids():
        uri, local = main.qname(i)
        if uri == W and local in ("commentRangeStart", "commentRangeEnd", "commentReference"):
            out.append(
                (local[7:] if local != "commentReference" else "Ref", main.attribute(i, W, "id"))
            )
    return out


def linkage(package):
    """For each comment: id, paragraph id, its commentEx (parent, done), its
    durable id and the dateUtc of its extensible record, read from the
    four parts independently of the views."""
    part = package.xml(PART_NAMES["comments"])
    ex = package.xml(PART_NAMES["extended"])
    ids = package.xml(PART_NAMES["ids"])
    cex = package.xml(PART_NAMES["extensible"])
    records = {ex.attribute(r, W15, "paraId"): r for r in named(ex, W15, "commentEx")}
    durable = {
        ids.attribute(r, W16CID, "paraId"): ids.attribute(r, W16CID, "durableId")
        for r in named(ids, W16CID, "commentId")
    }
    dates = {
        cex.attribute(r, W16CEX, "durableId"): cex.attribute(r, W16CEX, "dateUtc")
        for r in named(cex, W16CEX, "commentExtensible")
    }
    out = []
    for c in named(part, W, "comment"):
        para = part.attribute(named_in(part, c, "p")[-1], W14, "paraId")
        record = records[para]
        out.append(
            (
                int(part.attribute(c, W, "id")),
                ex.attribute(record, W15, "paraIdParent"),
                ex.attribute(record, W15, "done"),
                dates[durable[para]] == part.attribute(c, W, "date"),
            )
        )
    assert len(records) == len(durable) == len(dates) == len(out)
    return out


def named_in(xml, node, local):
    found, stack = [], [node]
    while stack:
        n = stack.pop()
        if xml.is_element(n):
            if xml.qname(n) == (W, local):
                found.append(n)
            stack.extend(reversed(xml.children(n)))
    return found


def test_add_reply_resolve_reopen_and_delete_across_all_four_parts():
    package = full_package()
    comments = NativeComments(package)
    head = comments.add(span(package, "two"), "head", "Ann")
    first = head.reply("first", "Bob")
    second = head.reply("second", "Cy", "C")
    nested = first.reply("nested", "Di")
    assert [c.id for c in (head, first, second, nested)] == [0, 1, 2, 3]
    # Each reply sits just inside its parent's anchors.
    assert anchor_order(package) == [
        ("RangeStart", "0"), ("RangeStart", "2"), ("RangeStart", "1"), ("RangeStart", "3"),
        ("RangeEnd", "3"), ("Ref", "3"), ("RangeEnd", "1"), ("Ref", "1"),
        ("RangeEnd", "2"), ("Ref", "2"), ("RangeEnd", "0"), ("Ref", "0"),
    ]  # fmt: skip
    assert linkage(package) == [
        (0, None, None, True),
        (1, "00000001", None, True),
        (2, "00000001", None, True),
        (3, "00000002", None, True),
    ]
    assert [r.id for r in head.replies] == [1, 2] and nested.parent.id == 1
    assert all(c.range.text == "two" for c in (head, first, second, nested))

    head.resolve()
    first.resolve()
    first.resolve(False)
    assert [c.resolved for c in comments.items()] == [True, False, False, False]
    assert [row[2] for row in linkage(package)] == ["1", "0", None, None]

    again = NativeComments(reopened(package))
    items = again.items()
    assert [(c.id, c.text, c.author, c.resolved) for c in items] == [
        (0, "head", "Ann", True), (1, "first", "Bob", False),
        (2, "second", "Cy", False), (3, "nested", "Di", False),
    ]  # fmt: skip
    assert [r.id for r in items[1].replies] == [3]

    # Deleting the second reply leaves the rest of the thread alone.
    assert second.delete() == 1
    assert [row[0] for row in linkage(package)] == [0, 1, 3]
    assert ("RangeStart", "2") not in anchor_order(package)
    with pytest.raises(ReferenceError):
        _ = second.id
    kept = NativeComments(reopened(package)).items()
    assert [c.id for c in kept] == [0, 1, 3] and kept[2].parent.id == 1 and kept[0].resolved
    # Deleting the thread from its deepest reply removes everything.
    assert nested.delete_thread() == 3
    assert linkage(package) == [] and anchor_order(package) == []
    saved = reopened(package)
    assert NativeComments(saved).items() == []
    assert b"commentRangeStart" not in saved.xml(MAIN).bytes()


def test_reply_to_a_parent_without_paragraph_id_stamps_it():
    package = Package(docx(anchored(0), comments=comment(0)))
    (head,) = NativeComments(package).items()
    reply = head.reply("re", "Bob", date="2024-01-01T00:00:00Z")
    part = package.xml(PART_NAMES["comments"])
    paragraphs = named(part, W, "p")
    assert [part.attribute(p, W14, "paraId") for p in paragraphs] == ["00000001", "00000002"]
    ex = package.xml(PART_NAMES["extended"])
    (record,) = named(ex, W15, "commentEx")
    assert attrs(ex, record) == [(W15, "paraId", "00000002"), (W15, "paraIdParent", "00000001")]
    assert reply.parent.id == 0 and [r.id for r in head.replies] == [1]
    assert reply.range.text == "brown"


HEADER_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header"
HEADER_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"


def with_header(body=BODY, **parts):
    """A package whose header holds the anchors of comment 0."""
    import minidocx
    from test_comments import PARTS

    files = {
        "/word/header1.xml": (HEADER_CT, f'<w:hdr xmlns:w="{W}">{anchored(0)}</w:hdr>'.encode())
    }
    rels = [("rIdH", HEADER_REL, "header1.xml")]
    for i, (kind, inner) in enumerate(parts.items()):
        name, content_type, rel_type, root = PARTS[kind]
        files[name] = (content_type, root.format(inner).encode())
        rels.append((f"rIdC{i}", rel_type, name.rsplit("/", 1)[1]))
    document = f'<w:document xmlns:w="{W}" xmlns:w14="{W14}"><w:body>{body}</w:body></w:document>'
    return minidocx.build(files, {MAIN: rels}, document=document.encode())


def reply(package):
    return NativeComments(package).items()[0].reply("re", "Bob")


TWO_REFS = anchored(0) + '<w:p><w:r><w:commentReference w:id="0"/></w:r></w:p>'
NO_END = '<w:p><w:commentRangeStart w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>'
NO_ANCHOR = "Reply needs one complete anchor in the main story"


@pytest.mark.parametrize(
    ("data", "exception", "message"),
    [
        (with_header(comments=comment(0)), NotImplementedError, NO_ANCHOR),
        (docx(TWO_REFS, comments=comment(0)), NotImplementedError, NO_ANCHOR),
        (docx(NO_END, comments=comment(0)), NotImplementedError, NO_ANCHOR),
        (docx(anchored("x"), comments=comment("x")), ValueError, "Invalid comment ID"),
        (
            docx(anchored(0), comments=comment(0), ids=""),
            ValueError,
            "Parent comment has incomplete paragraph/durable-ID linkage",
        ),
        (
            docx(anchored(0), comments=comment(0, para="0000000A"), ids=""),
            ValueError,
            "Parent comment has no durable-ID mapping",
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000000A"),
                ids='<w16cid:commentId w16cid:paraId="0000000a" w16cid:durableId="00000005"/>',
                extensible="",
            ),
            ValueError,
            "Parent comment has no extensible metadata record",
        ),
        (
            docx(anchored(0), comments='<w:comment w:id="0"/>'),
            NotImplementedError,
            "Comment has no paragraph for modern linkage",
        ),
        (
            docx(anchored(0), comments=comment(0, para="0000ABCD") + comment(1, para="0000abcd")),
            ValueError,
            "Ambiguous comment paragraph ID",
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000ABCD"),
                extended='<w15:commentEx w15:paraId="0000abcd"/><w15:commentEx w15:paraId="0000ABCD"/>',
                ids='<w16cid:commentId w16cid:paraId="0000ABCD" w16cid:durableId="1"/>'
                '<w16cid:commentId w16cid:paraId="0000abcd" w16cid:durableId="2"/>',
            ),
            ValueError,
            "Ambiguous paraId",
        ),
        (
            signed({"comments": comment(0, para="00000001"), "extended": ""}, anchored(0)),
            ValueError,
            "Signed packages are read-only",
        ),
        (
            signed({"comments": comment(0)}, anchored(0)),
            ValueError,
            "Signed packages are read-only; only unchanged pass-through saving is supported",
        ),
    ],
)
def test_reply_refusals_leave_every_tree_unchanged(data, exception, message):
    refuse(data, reply, exception, message)


def test_a_full_main_document_refuses_the_reply_before_any_part_changes():
    body = anchored(0) + "<!---->" * (1_000_000 - 11)
    refuse(docx(body, comments=comment(0, para="00000001")), reply, ValueError,
           "XML exceeds the one-million allocated-node limit")  # fmt: skip


def test_a_full_commentsextended_part_refuses_the_reply():
    data = docx(anchored(0), comments=comment(0), extended="<!---->" * (1_000_000 - 1))
    refuse(data, reply, ValueError, "XML exceeds the one-million allocated-node limit")


# ---- resolution ----


def resolve_case(done=None, extended=True, para="00000001", **parts):
    value = f' w15:done="{done}"' if done is not None else ""
    ex = {"extended": f'<w15:commentEx w15:paraId="00000001"{value}/>'} if extended else {}
    return Package(docx(anchored(0), comments=comment(0, para=para), **ex, **parts))


def test_resolve_creates_the_commentsextended_part_when_missing():
    package = resolve_case(extended=False)
    (c,) = NativeComments(package).items()
    c.resolve()
    ex = package.xml(PART_NAMES["extended"])
    (record,) = named(ex, W15, "commentEx")
    assert attrs(ex, record) == [(W15, "paraId", "00000001"), (W15, "done", "1")]
    assert c.resolved is True


def test_resolve_false_without_a_record_writes_nothing():
    package = resolve_case(extended=False)
    data = package.bytes()
    NativeComments(package).items()[0].resolve(False)
    assert PART_NAMES["extended"] not in package.part_names()
    assert package.bytes() == data


@pytest.mark.parametrize(
    ("stored", "value", "written", "resolved_before"),
    [
        ("true", True, "true", True),
        ("on", True, "on", True),
        ("1", True, "1", True),
        ("True", True, "1", False),
        (None, True, "1", False),
        ("1", False, "0", True),
        ("on", False, "0", True),
        ("0", False, "0", False),
        ("", False, "", False),
        (None, False, None, False),
    ],
)
def test_resolve_writes_only_what_changes(stored, value, written, resolved_before):
    package = resolve_case(done=stored)
    (c,) = NativeComments(package).items()
    assert c.resolved is resolved_before
    ex = package.xml(PART_NAMES["extended"])
    revision = ex.revision
    c.resolve(value)
    (record,) = named(ex, W15, "commentEx")
    assert ex.attribute(record, W15, "done") == written
    assert (ex.revision == revision) == (resolved_before == value)
    assert c.resolved is value


def test_resolve_stamps_a_paragraph_without_id_unless_the_package_has_commentsids():
    package = resolve_case(extended=False, para=None)
    c = NativeComments(package).items()[0]
    c.resolve()
    part = package.xml(PART_NAMES["comments"])
    (paragraph,) = named(part, W, "p")
    assert part.attribute(paragraph, W14, "paraId") == "00000001"
    assert c.resolved
    data = docx(anchored(0), comments=comment(0), ids="")
    refuse(data, lambda p: NativeComments(p).items()[0].resolve(), ValueError,
           "Comment has incomplete paragraph/durable-ID linkage")  # fmt: skip


def test_resolve_takes_a_bool_only():
    package = resolve_case()
    with pytest.raises(TypeError) as raised:
        NativeComments(package).items()[0].resolve(1)
    assert "while processing 'value'" in raised.value.__notes__


def test_resolve_refusals_leave_every_tree_unchanged():
    full = docx(anchored(0), comments=comment(0), extended="<!---->" * (1_000_000 - 1))
    refuse(full, lambda p: NativeComments(p).items()[0].resolve(), ValueError,
           "XML exceeds the one-million allocated-node limit")  # fmt: skip
    locked = signed(
        {
            "comments": comment(0, para="00000001"),
            "extended": '<w15:commentEx w15:paraId="00000001"/>',
        }
    )
    refuse(
        locked,
        lambda p: NativeComments(p).items()[0].resolve(),
        ValueError,
        "Signed packages are read-only",
    )
    fresh = signed({"comments": comment(0, para="00000001")})
    refuse(fresh, lambda p: NativeComments(p).items()[0].resolve(), ValueError,
           "Signed packages are read-only; only unchanged pass-through saving is supported")  # fmt: skip
    assert NativeComments(Package(locked)).items()[0].resolved is False


# ---- parent and replies ----


def thread(extended, *paras):
    comments = "".join(comment(i, para=p) for i, p in enumerate(paras))
    return NativeComments(Package(docx(comments=comments, extended=extended))).items()


def test_parent_and_replies_compare_paragraph_ids_without_case():
    items = thread(
        '<w15:commentEx w15:paraId="0000000b" w15:paraIdParent="0000000a"/>'
        '<w15:commentEx w15:paraId="0000000C" w15:paraIdParent="0000000A"/>',
        "0000000A",
        "0000000B",
        "0000000C",
    )
    assert items[0].parent is None
    assert items[1].parent.id == 0 and items[2].parent.id == 0
    assert [r.id for r in items[0].replies] == [1, 2]
    assert items[1].replies == []


@pytest.mark.parametrize(
    ("extended", "message"),
    [
        (
            '<w15:commentEx w15:paraId="0000000B" w15:paraIdParent="0000000F"/>',
            "Comment parent paragraph does not exist",
        ),
        (
            '<w15:commentEx w15:paraId="0000000B" w15:paraIdParent="0000000A"/>',
            "Ambiguous parent paragraph ID",
        ),
    ],
)
def test_parent_refusals(extended, message):
    items = thread(extended, "0000000A", "0000000B", "0000000a")
    with pytest.raises(ValueError, match=f"^{message}$"):
        _ = items[1].parent


def test_replies_are_empty_without_paragraph_id_or_extended_part():
    assert thread("", None)[0].replies == []
    package = Package(docx(comments=comment(0, para="0000000A")))
    assert NativeComments(package).items()[0].replies == []


# ---- deletion ----


def delete_case(body, comments, **parts):
    package = Package(docx(body, comments=comments, **parts))
    return package, NativeComments(package).items()


def test_delete_a_plain_comment_and_its_reference_runs():
    body = (
        '<w:p><w:commentRangeStart w:id="0"/><w:r><w:t>a</w:t></w:r><w:commentRangeEnd w:id="0"/>'
        '<w:r><w:commentReference w:id="0"/></w:r>'
        '<w:r><w:rPr><w:b/></w:rPr><w:commentReference w:id="0"/></w:r>'
        '<w:r w:rsidR="00AB"><w:commentReference w:id="0"/></w:r>'
        '<w:commentRangeStart w:id="x"/><w:commentRangeStart w:id="1"/></w:p>'
    )
    package, (first, second) = delete_case(body, comment(0) + comment(1))
    assert first.delete() == 1
    main = package.xml(MAIN)
    (paragraph,) = named(main, W, "p")
    kids = [main.qname(i)[1] for i in main.element_children(paragraph)]
    assert kids == ["r", "r", "r", "commentRangeStart", "commentRangeStart"]
    assert [main.attribute(i, W, "id") for i in named(main, W, "commentRangeStart")] == ["x", "1"]
    assert [c.id for c in NativeComments(package).items()] == [1]


def test_delete_removes_replies_of_replies_with_their_records():
    package = full_package()
    comments = NativeComments(package)
    head = comments.add(span(package, "one"), "a", "A")
    r1, r2 = head.reply("b", "B"), head.reply("c", "C")
    r1.reply("d", "D")
    other = comments.add(span(package, "three"), "e", "E")
    assert head.delete() == 4
    assert [row[0] for row in linkage(package)] == [other.id]
    assert {i for _, i in anchor_order(package)} == {str(other.id)}
    with pytest.raises(ReferenceError):
        _ = r2.id


def delete(package):
    return NativeComments(package).items()[0].delete()


def delete_thread(package):
    return NativeComments(package).items()[0].delete_thread()


OUTSIDE = "Comment anchors outside the main part are unsupported"
CYCLE = (
    '<w15:commentEx w15:paraId="0000000A" w15:paraIdParent="0000000B"/>'
    '<w15:commentEx w15:paraId="0000000B" w15:paraIdParent="0000000A"/>'
)


@pytest.mark.parametrize(
    ("data", "call", "exception", "message"),
    [
        (with_header(comments=comment(0)), delete, NotImplementedError, OUTSIDE),
        (
            docx(
                anchored(0),
                comments=comment(0)
                + '<w:comment w:id="1"><w:p><w:commentRangeStart w:id="0"/></w:p></w:comment>',
            ),
            delete,
            NotImplementedError,
            OUTSIDE,
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000000A"),
                extended='<w15:commentEx w15:paraId="0000000B" w15:paraIdParent="0000000A"/>',
            ),
            delete,
            ValueError,
            "Reply metadata has no comment body",
        ),
        (
            docx(anchored(0), comments=comment(0), ids=""),
            delete,
            ValueError,
            "Comment has no durable-ID mapping",
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000000A"),
                ids='<w16cid:commentId w16cid:paraId="0000000A"/>',
                extensible="",
            ),
            delete,
            ValueError,
            "Comment has no extensible metadata record",
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000000A") + comment(1, para="0000000B"),
                extended=CYCLE,
            ),
            delete,
            ValueError,
            "Cyclic or duplicate comment reply linkage",
        ),
        (
            docx(
                anchored(0),
                comments=comment(0, para="0000000A") + comment(1, para="0000000B"),
                extended=CYCLE,
            ),
            delete_thread,
            ValueError,
            "Cyclic comment reply linkage",
        ),
        (
            docx(anchored(0), comments=comment(0, para="0000000A") + comment(1, para="0000000a")),
            delete,
            ValueError,
            "Ambiguous comment paragraph ID",
        ),
        (signed({"comments": comment(0)}), delete, ValueError, "Signed packages are read-only"),
    ],
)
def test_delete_refusals_leave_every_tree_unchanged(data, call, exception, message):
    refuse(data, call, exception, message)


def test_deleted_comment_views_are_stale():
    package, (c,) = delete_case(anchored(0), comment(0))
    c.delete()
    for member in ("id", "text", "author", "range", "replies"):
        with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
            getattr(c, member)
    with pytest.raises(ReferenceError):
        c.delete()


def test_stamping_extends_the_paragraphs_own_ignorable_list():
    body = (
        f'<w:comment xmlns:mc="{MC}" w:id="0" w:author="A">'
        '<w:p mc:Ignorable="w15  x"><w:r><w:t>head</w:t></w:r></w:p></w:comment>'
    )
    package = Package(docx(anchored(0), comments=body))
    (head,) = NativeComments(package).items()
    head.resolve()
    part = package.xml(PART_NAMES["comments"])
    (paragraph,) = named(part, W, "p")
    assert part.attribute(paragraph, MC, "Ignorable") == "w15 x w14"
    assert part.attribute(paragraph, W14, "paraId") == "00000001"
    # The reply's own paragraph gets a list of its own; the head's stays.
    head.reply("re", "B")
    first, second = named(part, W, "p")
    assert part.attribute(first, MC, "Ignorable") == "w15 x w14"
    assert part.attribute(second, MC, "Ignorable") == "w14"
