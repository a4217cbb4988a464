"""NativeHyperlinks and NativeHyperlink: listing, wrapping a range, building
standalone hyperlinks, external relationship ids and their sharing, reuse,
in-place rewriting and release, reading and writing targets, unwrapping,
every refusal with the tree unchanged, the node limit, and saved packages
that python-docx opens with exactly the relationships the elements use."""

import io

import pytest

import minidocx
from helpers import IMAGE, REL, STRICT_REL, R, padding, probe_module, unchanged
from quorvel._core import NativeHyperlinks, NativeStory, Package, Xml
from text_helpers import W, body, ids, para, run

HYPERLINK = REL + "hyperlink"
STRICT_HYPERLINK = STRICT_REL + "hyperlink"
MAIN = "/word/document.xml"
STALE_RANGE = "^Text range is stale; find or select it again$"
NS = f'xmlns:w="{W}" xmlns:r="{R}"'


def document(inner):
    return f"<w:document {NS}><w:body>{inner}</w:body></w:document>".encode()


def open_package(inner, rels=(), parts=None, extra_rels=None):
    data = minidocx.build(
        parts=parts, rels={MAIN: list(rels), **(extra_rels or {})}, document=document(inner)
    )
    package = Package(data)
    xml = package.xml(MAIN)
    body_id = ids(xml, "w:body")[0]
    story = NativeStory(xml, body_id)
    return package, xml, story, NativeHyperlinks(package, story)


def hyperlink_rels(package, source=MAIN):
    return [r for r in package.relationships(source) if r["type"] in (HYPERLINK, STRICT_HYPERLINK)]


def link(target, text, anchor=False):
    attr = f'w:anchor="{target}"' if anchor else f'r:id="{target}"'
    return f"<w:hyperlink {attr}>{run(text)}</w:hyperlink>"


def test_items_in_document_order():
    inner = (
        para(link("a", "one", True))
        + "<w:tbl><w:tr><w:tc>"
        + para(f'<w:hyperlink w:anchor="outer">{link("inner", "two", True)}</w:hyperlink>')
        + "</w:tc></w:tr></w:tbl>"
        + para(run("none"))
    )
    _, xml, _, links = open_package(inner)
    assert [h.anchor for h in links.items()] == ["a", "outer", "inner"]
    assert [h.element_id for h in links.items()] == ids(xml, "w:hyperlink")
    assert open_package(para(run("x")))[3].items() == []


def test_owner_refusals():
    package, xml, story, _ = open_package(
        para(run("x")), parts={"/word/other.xml": ("application/xml", b"<a/>")}
    )
    standalone = NativeStory(Xml(body(para(run("x")))), 0)
    with pytest.raises(ValueError, match="^Element does not belong to this package$"):
        NativeHyperlinks(package, standalone).items()
    with pytest.raises(ValueError, match="^Story does not belong to the claimed package part$"):
        NativeHyperlinks(package, story, "/word/other.xml").items()
    with pytest.raises(KeyError, match="No such OPC part"):
        NativeHyperlinks(package, story, "/word/none.xml").items()
    assert NativeHyperlinks(package, story, "/WORD/document.xml").items() == []


def test_add_internal_target():
    package, xml, story, links = open_package(para(run("Hello world")))
    span = story.find("lo wo")
    h = links.add(span, "#Intro")
    assert (h.anchor, h.target, h.text) == ("Intro", "#Intro", "lo wo")
    assert xml.attribute(h.element_id, R, "id") is None
    assert hyperlink_rels(package) == []
    assert story.text == "Hello world"
    p = ids(xml, "w:p")[0]
    assert [xml.qname(c)[1] for c in xml.children(p)] == ["r", "hyperlink", "r"]
    with pytest.raises(ReferenceError, match=STALE_RANGE):
        span.replace("x")


def test_add_shares_one_relationship_per_target():
    package, xml, story, links = open_package(para(run("one two three")))
    a = links.add(story.find("one"), "https://example.com/a?q=1#f")
    b = links.add(story.find("two"), "https://example.com/a?q=1#f")
    c = links.add(story.find("three"), "https://example.com/b")
    assert xml.attribute(a.element_id, R, "id") == xml.attribute(b.element_id, R, "id") == "rId1"
    assert xml.attribute(c.element_id, R, "id") == "rId2"
    assert [(r["id"], r["target"], r["target_mode"]) for r in hyperlink_rels(package)] == [
        ("rId1", "https://example.com/a?q=1#f", "External"),
        ("rId2", "https://example.com/b", "External"),
    ]
    assert a.target == "https://example.com/a?q=1#f"
    # Removing one user keeps the relationship; removing both releases it.
    a.remove()
    assert [r["id"] for r in hyperlink_rels(package)] == ["rId1", "rId2"]
    b.remove()
    assert [r["id"] for r in hyperlink_rels(package)] == ["rId2"]
    assert story.text == "one two three" and len(links.items()) == 1


@pytest.mark.parametrize(
    "existing,reused",
    [
        (("rId7", STRICT_HYPERLINK, "https://x.org", "External"), True),
        (("rId7", HYPERLINK, "https://x.org", "External"), True),
        (("rId7", HYPERLINK, "other.xml", "Internal"), False),
        (("rId7", IMAGE, "https://x.org", "External"), False),
        (("rId7", HYPERLINK, "https://X.org", "External"), False),
    ],
)
def test_existing_relationships_reused_only_when_they_match(existing, reused):
    parts = {"/word/other.xml": ("application/xml", b"<a/>")}
    package, xml, story, links = open_package(para(run("word")), rels=[existing], parts=parts)
    target = existing[2] if existing[3] == "Internal" else "https://x.org"
    h = links.add(story.find("word"), target)
    assert xml.attribute(h.element_id, R, "id") == ("rId7" if reused else "rId1")


def test_reuse_follows_record_order_and_removals():
    x = "https://x.org"
    rels = [
        ("rId3", IMAGE, x, "External"),
        ("rId5", HYPERLINK, x, "External"),
        ("rId9", STRICT_HYPERLINK, x, "External"),
    ]
    package, xml, story, links = open_package(para(run("a b c d")), rels=rels)

    def added(word):
        return xml.attribute(links.add(story.find(word), x).element_id, R, "id")

    assert added("a") == "rId5"
    package.remove_relationship(MAIN, "rId5")
    assert added("b") == "rId9"
    package.remove_relationship(MAIN, "rId9")
    assert added("c") == "rId1"
    package.add_relationship(MAIN, HYPERLINK, x, "External", "rId2")
    assert added("d") == "rId1"
    assert [r["id"] for r in hyperlink_rels(package)] == ["rId1", "rId2"]


def test_external_id():
    package, _, _, links = open_package(
        para(run("x")), parts={"/word/other.xml": ("application/xml", b"<a/>")}
    )
    assert links.external_id("#x") == "rId1"
    assert links.external_id("#x") == "rId1"
    assert hyperlink_rels(package)[0]["target"] == "#x"
    assert links.external_id("https://e.org", "/word/other.xml") == "rId1"
    assert hyperlink_rels(package, "/word/other.xml")[0]["target"] == "https://e.org"
    with pytest.raises(ValueError, match="^Hyperlink target requires a nonempty string$"):
        links.external_id("")
    with pytest.raises(ValueError, match="^Invalid relationship type or target$"):
        links.external_id("a b")


def test_build():
    package, xml, story, links = open_package(
        para(run("x")), parts={"/word/other.xml": ("application/xml", b"<a/>")}
    )
    empty = links.build("#Intro", [])
    assert empty.qname(empty.root) == (W, "hyperlink") and empty.element_children(empty.root) == []
    assert empty.attribute(empty.root, W, "anchor") == "Intro"
    runs = [
        f'<w:r xmlns:w="{W}"><w:t>a</w:t></w:r>'.encode(),
        f'<w:r xmlns:w="{W}"><w:t>b</w:t></w:r>'.encode(),
    ]
    built = links.build("https://e.org", runs)
    assert [built.text(t) for t in ids(built, "w:t")] == ["a", "b"]
    assert built.attribute(built.root, R, "id") == "rId1" and built.revision == 0
    assert not built.same_state(xml)
    with pytest.raises(ValueError):
        links.build("https://new.org", [b"<broken"])
    assert [r["target"] for r in hyperlink_rels(package)] == ["https://e.org"]
    links.build("https://e.org", [], "/word/other.xml")
    assert [r["target"] for r in hyperlink_rels(package, "/word/other.xml")] == ["https://e.org"]
    with pytest.raises(TypeError, match="'children'"):
        links.build("#a", b"<x/>")
    with pytest.raises(TypeError, match="'children'"):
        links.build("#a", ["<x/>"])


@pytest.mark.parametrize(
    "text,target,error,message",
    [
        ("Hello", "#", ValueError, "^Bookmark name requires a nonempty string without whitespace$"),
        (
            "Hello",
            "# x",
            ValueError,
            "^Bookmark name requires a nonempty string without whitespace$",
        ),
        ("Hello", "", ValueError, "^Hyperlink target requires a nonempty string$"),
        ("", "", ValueError, "^A hyperlink requires a nonempty text range$"),
        ("Hello", "a b", ValueError, "^Invalid relationship type or target$"),
        ("Hello", "#a\x01", ValueError, "^Illegal XML character$"),
        (
            "ell",
            "#a",
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
        (
            "ink",
            "#a",
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
        (
            "Hellol",
            "#a",
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
    ],
)
def test_add_refusals(text, target, error, message):
    package, xml, story, links = open_package(
        para(run("Hello") + link("x", "link", True))
        + para(f'<w:ins w:id="1" w:author="a">{run("ell")}</w:ins>')
    )
    span = story.find(text) if text else story.range(1, 1)
    if text == "ell":
        span = story.range(10, 13)
    unchanged(xml, lambda: links.add(span, target), error, message)
    assert hyperlink_rels(package) == []


def test_add_range_refusals():
    package, xml, story, links = open_package(para(run("Hello")))
    other = NativeStory(Xml(body(para(run("Hello")))), 0)
    unchanged(
        xml,
        lambda: links.add(other.range(0, 2), "#a"),
        ValueError,
        "^Range belongs to another XML tree$",
    )
    original = NativeHyperlinks(package, NativeStory(xml, story.element_id, "original"))
    unchanged(
        xml,
        lambda: original.add(story.range(0, 2), "#a"),
        NotImplementedError,
        "^Original text view is read-only$",
    )
    span = story.range(0, 2)
    xml.set_attribute(story.element_id, W, "x", "1")
    unchanged(xml, lambda: links.add(span, "#a"), ReferenceError, STALE_RANGE)


def filled(inner, free):
    """A package whose main part holds `inner`, padded inside its root so that
    exactly `free` node slots are left, and the body's story."""
    package = Package(minidocx.build(document=document(inner)))
    xml = package.xml(MAIN)
    xml.insert_xml(xml.root, xml.child_count(xml.root), padding(xml, free))
    story = NativeStory(xml, ids(xml, "w:body")[0])
    return package, xml, story


def test_add_at_the_node_limit_is_all_or_nothing():
    # Two run splits take six slots and the new element one more.
    package, xml, story = filled(para(run("Hello world")), 6)
    links = NativeHyperlinks(package, story)
    unchanged(
        xml,
        lambda: links.add(story.find("lo wo"), "#a"),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    package, xml, story = filled(para(run("Hello world")), 7)
    assert NativeHyperlinks(package, story).add(story.find("lo wo"), "#a").text == "lo wo"


# ---- NativeHyperlink ----


def test_target_reads():
    rels = [
        ("rId1", HYPERLINK, "https://e.org/?a=1#x", "External"),
        ("rId2", IMAGE, "media/image1.png"),
        ("rId3", HYPERLINK, "other.xml#frag"),
        ("rId4", STRICT_HYPERLINK, "other.xml"),
    ]
    inner = para(
        link("Intro", "a", True)
        + "<w:hyperlink>"
        + run("b")
        + "</w:hyperlink>"
        + link("rId1", "c")
        + link("rId9", "d")
        + link("rId2", "e")
        + link("rId3", "f")
        + link("rId4", "g")
        + '<w:hyperlink r:id="rId1" w:anchor="ignored">'
        + run("h")
        + "</w:hyperlink>"
    )
    parts = {
        "/word/other.xml": ("application/xml", b"<a/>"),
        "/word/media/image1.png": ("image/png", b"png"),
    }
    _, _, _, links = open_package(inner, rels=rels, parts=parts)
    h = links.items()
    assert h[0].target == "#Intro" and h[1].target is None and h[2].target == "https://e.org/?a=1#x"
    with pytest.raises(KeyError, match="Hyperlink relationship is missing"):
        _ = h[3].target
    with pytest.raises(ValueError, match="^Hyperlink ID references a different relationship type$"):
        _ = h[4].target
    assert h[5].target == "/word/other.xml#frag" and h[6].target == "/word/other.xml"
    assert h[7].target == "https://e.org/?a=1#x"
    assert [x.text for x in h] == list("abcdefgh")


def test_text_follows_the_view():
    inner = para(
        f'<w:hyperlink w:anchor="a">{run("keep")}<w:del w:id="1" w:author="x"><w:r><w:delText>gone'
        f'</w:delText></w:r></w:del><w:ins w:id="2" w:author="x">{run("new")}</w:ins></w:hyperlink>'
    )
    package, xml, story, links = open_package(inner)
    original = NativeHyperlinks(package, NativeStory(xml, story.element_id, "original"))
    assert links.items()[0].text == "keepnew"
    assert original.items()[0].text == "keepgone"


def test_retarget_internal_releases_the_only_user():
    package, xml, story, links = open_package(
        para(link("rId1", "a")), rels=[("rId1", HYPERLINK, "https://e.org", "External")]
    )
    (h,) = links.items()
    revision = xml.revision
    h.target = "#Intro"
    assert xml.revision == revision + 1
    assert (h.anchor, h.target) == ("Intro", "#Intro") and xml.attribute(
        h.element_id, R, "id"
    ) is None
    assert hyperlink_rels(package) == []


def test_retarget_rewrites_the_only_user_in_place():
    package, xml, story, links = open_package(
        para(link("rId5", "a")), rels=[("rId5", STRICT_HYPERLINK, "https://old.org", "External")]
    )
    (h,) = links.items()
    h.target = "https://new.org"
    assert xml.attribute(h.element_id, R, "id") == "rId5"
    assert [(r["id"], r["type"], r["target"]) for r in hyperlink_rels(package)] == [
        ("rId5", HYPERLINK, "https://new.org")
    ]


def test_retarget_a_shared_relationship():
    rels = [
        ("rId1", HYPERLINK, "https://shared.org", "External"),
        ("rId2", HYPERLINK, "https://there.org", "External"),
    ]
    package, xml, story, links = open_package(
        para(link("rId1", "a") + link("rId1", "b")), rels=rels
    )
    a, b = links.items()
    a.target = "https://fresh.org"
    assert xml.attribute(a.element_id, R, "id") == "rId3"
    b.target = "https://there.org"
    assert xml.attribute(b.element_id, R, "id") == "rId2"
    assert {r["id"]: r["target"] for r in hyperlink_rels(package)} == {
        "rId2": "https://there.org",
        "rId3": "https://fresh.org",
    }


def test_retarget_to_the_same_target():
    rels = [
        ("rId1", HYPERLINK, "https://e.org", "External"),
        ("rId2", HYPERLINK, "https://e.org", "External"),
    ]
    package, xml, story, links = open_package(
        para(link("rId1", "a") + link("rId2", "b")), rels=rels
    )
    a, b = links.items()
    revision = xml.revision
    a.target = "https://e.org"
    assert xml.revision == revision + 1 and [r["id"] for r in hyperlink_rels(package)] == [
        "rId1",
        "rId2",
    ]
    b.target = "https://e.org"
    assert xml.attribute(b.element_id, R, "id") == "rId1"
    assert [r["id"] for r in hyperlink_rels(package)] == ["rId1"]


def test_refused_retarget_keeps_the_old_relationship():
    package, xml, story, links = open_package(
        para(link("rId1", "a")), rels=[("rId1", HYPERLINK, "https://e.org", "External")]
    )
    (h,) = links.items()
    before = package.relationships(MAIN)
    unchanged(
        xml,
        lambda: setattr(h, "target", "has space"),
        ValueError,
        "^Invalid relationship type or target$",
    )
    unchanged(xml, lambda: setattr(h, "target", "bad\x01"), ValueError, None)
    assert package.relationships(MAIN) == before and h.target == "https://e.org"


@pytest.mark.parametrize(
    "value,error,message",
    [
        ("", ValueError, "^Hyperlink target requires a nonempty string$"),
        ("#", ValueError, "^Bookmark name requires a nonempty string without whitespace$"),
        ("#a\x01", ValueError, "^Illegal XML character$"),
        (5, TypeError, "target"),
        ("\ud800", ValueError, None),
    ],
)
def test_target_write_refusals(value, error, message):
    package, xml, story, links = open_package(
        para(link("rId1", "a")), rels=[("rId1", HYPERLINK, "https://e.org", "External")]
    )
    (h,) = links.items()
    unchanged(xml, lambda: setattr(h, "target", value), error, message)
    assert len(hyperlink_rels(package)) == 1
    with pytest.raises(TypeError):
        del h.target


def test_original_view_is_read_only():
    package, xml, story, _ = open_package(para(link("a", "x", True)))
    (h,) = NativeHyperlinks(package, NativeStory(xml, story.element_id, "original")).items()
    unchanged(
        xml,
        lambda: setattr(h, "target", "#b"),
        NotImplementedError,
        "^Original text view is read-only$",
    )
    unchanged(xml, h.remove, NotImplementedError, "^Original text view is read-only$")


def test_remove_unwraps():
    package, xml, story, links = open_package(
        para(run("a") + f'<w:hyperlink r:id="rId1">{run("b")}{run("c")}</w:hyperlink>' + run("d")),
        rels=[("rId1", HYPERLINK, "https://e.org", "External")],
    )
    (h,) = links.items()
    h.remove()
    p = ids(xml, "w:p")[0]
    assert [xml.text(t) for t in ids(xml, "w:t")] == list("abcd") and len(xml.children(p)) == 4
    assert hyperlink_rels(package) == [] and story.text == "abcd"
    for call in (
        lambda: h.text,
        lambda: h.anchor,
        lambda: h.target,
        h.remove,
        lambda: setattr(h, "target", "#x"),
    ):
        with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
            call()
    assert h.xml.same_state(xml) and isinstance(h.element_id, int)


def test_remove_refusals():
    inner = (
        para(f'<w:hyperlink w:anchor="outer">{link("inner", "x", True)}</w:hyperlink>')
        + ("<w:sdt><w:sdtContent>" + para(link("c", "y", True)) + "</w:sdtContent></w:sdt>")
        + para(f'<w:fldSimple w:instr="PAGE">{link("f", "z", True)}</w:fldSimple>')
    )
    package, xml, story, links = open_package(inner)
    outer, inner_link, control, in_field = links.items()
    unchanged(
        xml,
        inner_link.remove,
        NotImplementedError,
        "^Only direct paragraph hyperlinks can be unwrapped$",
    )
    unchanged(
        xml,
        in_field.remove,
        NotImplementedError,
        "^Only direct paragraph hyperlinks can be unwrapped$",
    )
    unchanged(
        xml,
        control.remove,
        NotImplementedError,
        "^Editing inside fields, content controls or other opaque containers is unsupported$",
    )
    cell = NativeHyperlinks(package, NativeStory(xml, ids(xml, "w:p")[0]))
    assert len(cell.items()) == 2
    outer.remove()
    inner_link.remove()
    assert ids(xml, "w:hyperlink") == [control.element_id, in_field.element_id]


def test_remove_of_a_hyperlink_moved_out_of_its_story():
    package, xml, _, _ = open_package(para(link("x", "b", True)) + para(run("a")))
    first, second = ids(xml, "w:p")
    (h,) = NativeHyperlinks(package, NativeStory(xml, first)).items()
    xml.move_node(h.element_id, second, 0)
    assert NativeHyperlinks(package, NativeStory(xml, first)).items() == []
    unchanged(xml, h.remove, ValueError, "^Target is outside this story$")
    assert h.text == "b"


def test_saved_package_opens_in_python_docx(tmp_path):
    docx = pytest.importorskip("docx")
    rels = [
        ("rId1", HYPERLINK, "https://gone.org", "External"),
        ("rId2", HYPERLINK, "https://kept.org", "External"),
    ]
    package, xml, story, links = open_package(
        para(link("rId1", "old") + run(" one two three ") + link("rId2", "k")), rels=rels
    )
    links.add(story.find("one"), "https://a.org")
    links.add(story.find("two"), "https://a.org")
    links.add(story.find("three"), "#anchor")
    links.items()[0].remove()
    path = tmp_path / "out.docx"
    package.save(str(path))
    opened = docx.Document(str(path))
    used = {xml.attribute(h, R, "id") for h in ids(xml, "w:hyperlink")} - {None}
    found = {
        rid: rel.target_ref for rid, rel in opened.part.rels.items() if rel.reltype == HYPERLINK
    }
    assert set(found) == used == {"rId2", "rId3"}
    assert found == {"rId3": "https://a.org", "rId2": "https://kept.org"}
    assert [h.address for h in opened.paragraphs[0].hyperlinks] == [
        "https://a.org",
        "https://a.org",
        "",
        "https://kept.org",
    ]
    again = Package(io.BytesIO(path.read_bytes()).getvalue())
    assert {r["id"] for r in hyperlink_rels(again)} == {"rId2", "rId3"}


def test_a_tree_that_moves_after_preparation_is_not_edited():
    probe = probe_module("links")
    data = minidocx.build(document=document(para(run("Hello world"))))
    body_id = ids(Package(data).xml(MAIN), "w:body")[0]
    out, revision = probe.hyperlink_race(data, body_id, 6, 11, "#Intro", False)
    assert revision == 1 and b'w:anchor="Intro"' in out
    with pytest.raises(ReferenceError, match=STALE_RANGE):
        probe.hyperlink_race(data, body_id, 6, 11, "#Intro", True)


def test_lone_surrogates_are_value_errors():
    package, xml, story, links = open_package(para(run("Hello")))
    calls = [
        lambda: links.add(story.range(0, 2), "#a\ud800"),
        lambda: links.add(story.range(0, 2), "https://e.org/\udfff"),
        lambda: links.build("#\ud800", []),
        lambda: links.external_id("\ud800"),
        lambda: NativeHyperlinks(package, story, "/word/\ud800.xml").items(),
    ]
    for call in calls:
        unchanged(xml, call, ValueError, None)
    assert hyperlink_rels(package) == []


def test_a_series_of_adds_keeps_the_story_exact():
    words = ["añb", "cd", "é𝄞f", "gh"]
    package, xml, story, links = open_package("".join(para(run(f"x {w} y")) for w in words))
    text = story.text
    for k, w in enumerate(words):
        h = links.add(story.find(w), f"#t{k}" if k % 2 else f"https://example.com/{k}")
        assert h.text == w
        assert story.text == NativeStory(xml, ids(xml, "w:body")[0]).text == text
        assert story.find(w, 0).paragraph_id == ids(xml, "w:p")[k]
    assert [h.text for h in links.items()] == words
    assert len(hyperlink_rels(package)) == 2
    span = story.find("y", story.find("gh").end)
    assert span.replace("z").story.text == text[:-1] + "z"
