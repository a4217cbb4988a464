"""The part store: lookups, reads, shared trees, generations and the Part
handle."""

import sys
import threading
import time
import zlib

import pytest

import quorvel._core as core
from helpers import W, progress_during
from zipcraft import DOCUMENT, Entry, build, docx, docx_entries

STALE = "Package part was removed or replaced"


@pytest.fixture
def package():
    return core.Package(
        docx(
            [
                Entry("word/styles.xml", b"<styles/>"),
                Entry("word/media/a.bin", b"\x00\x01", method=0),
            ]
        )
    )


def test_lookup_ignores_case_and_answers_stored_names(package):
    assert package.resolve_part("/WORD/DOCUMENT.XML") == "/word/document.xml"
    assert package.part("/Word/Styles.XML").uri == "/word/styles.xml"
    with pytest.raises(KeyError) as caught:
        package.resolve_part("/Word/Missing.xml")
    assert caught.value.args[0] == "No such OPC part: /Word/Missing.xml"


def test_part_names_sorted_by_lower_case_with_metadata(package):
    package.add_part("/Z.xml", "application/xml", b"<z/>")
    package.add_part("/a.xml", "application/xml", b"<a/>")
    names = package.part_names()
    assert names == sorted(names, key=str.lower)
    assert {"/[Content_Types].xml", "/_rels/.rels", "/Z.xml", "/a.xml"} <= set(names)
    package.remove_part("/a.xml")
    assert "/a.xml" not in package.part_names()


def test_read_part_reads_every_kind(package):
    assert package.read_part("/word/document.xml") == DOCUMENT
    assert package.read_part("/word/media/a.bin") == b"\x00\x01"
    assert package.read_part("/[Content_Types].xml").startswith(b"<?xml")


def test_metadata_is_not_loaded_as_a_tree(package):
    for name in ("/[Content_Types].xml", "/_rels/.rels"):
        with pytest.raises(ValueError) as caught:
            package.xml(name)
        assert (
            caught.value.args[0]
            == "Use scoped content-type and relationship APIs for package metadata"
        )


def test_one_shared_tree_per_part(package):
    first = package.xml("/word/document.xml")
    second = package.xml("/WORD/document.xml")
    assert first is not second and first.same_state(second)
    assert package.part("/word/document.xml").xml.same_state(first)
    first.set_attribute(first.root, "", "mark", "1")
    assert second.attribute(second.root, "", "mark") == "1"
    assert package.owner(first) == package.owner(second) == "/word/document.xml"
    # The current bytes of a loaded part are its tree's.
    assert b'mark="1"' in package.read_part("/word/document.xml")


def test_owner_refuses_foreign_trees(package):
    copy = core.Xml(package.read_part("/word/document.xml"))
    with pytest.raises(ValueError) as caught:
        package.owner(copy)
    assert caught.value.args[0] == "Element does not belong to this package"
    other = core.Package(package.bytes())
    with pytest.raises(ValueError):
        package.owner(other.xml("/word/document.xml"))
    with pytest.raises(TypeError, match="xml"):
        package.owner("not xml")


def test_reading_a_tree_without_edits_changes_nothing(package):
    original = package.bytes()
    xml = package.xml("/word/document.xml")
    assert xml.attribute(xml.root, "", "x") is None
    assert package.bytes() == original


def test_replace_retires_the_tree_and_the_part_handle(package):
    old_part = package.part("/word/styles.xml")
    old_tree = package.xml("/word/styles.xml")
    new_part = package.replace_part("/word/styles.xml", b"<styles2/>")
    assert old_part.uri == "/word/styles.xml"
    for use in (
        lambda: old_part.xml,
        lambda: old_part.content_type,
        old_part.read_bytes,
        lambda: old_part.replace(b"<x/>"),
    ):
        with pytest.raises(ReferenceError) as caught:
            use()
        assert caught.value.args[0] == STALE
    with pytest.raises(ReferenceError):
        _ = old_tree.root
    assert new_part.read_bytes() == b"<styles2/>"
    assert package.xml("/word/styles.xml").root == 0


def test_part_replace_gives_a_new_current_part(package):
    part = package.part("/word/styles.xml")
    newer = part.replace(b"<s/>")
    assert newer.read_bytes() == b"<s/>"
    with pytest.raises(ReferenceError):
        part.read_bytes()
    assert newer.content_type == "application/xml"


def test_removed_parts_relationship_part_handle_is_missing_not_stale():
    rels = (
        b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        b'<Relationship Id="r" Type="t:x" Target="b.xml"/></Relationships>'
    )
    package = core.Package(
        docx(
            [
                Entry("word/a.xml", b"<a/>"),
                Entry("word/b.xml", b"<b/>"),
                Entry("word/_rels/a.xml.rels", rels),
            ]
        )
    )
    rels_part = package.part("/word/_rels/a.xml.rels")
    package.remove_part("/word/a.xml")
    with pytest.raises(KeyError) as caught:
        rels_part.read_bytes()
    assert caught.value.args[0] == "No such OPC part: /word/_rels/a.xml.rels"


def test_dead_tree_stays_cached(package):
    xml = package.xml("/word/styles.xml")
    xml.invalidate()
    again = package.xml("/word/styles.xml")
    assert again.same_state(xml)
    with pytest.raises(ReferenceError):
        package.read_part("/word/styles.xml")
    with pytest.raises(ReferenceError):
        package.bytes()
    package.remove_part("/word/styles.xml")
    assert package.bytes()


def test_part_class_cannot_be_called():
    with pytest.raises(TypeError):
        core.Part()
    assert core.Part.__doc__ is None


def test_same_state():
    data = docx()
    package = core.Package(data)
    assert package.same_state(package)
    assert not package.same_state(core.Package(data))
    with pytest.raises(TypeError, match="other"):
        package.same_state(data)


# ---- bounded, checked reads of entries ----


ZIP_ERROR = "Invalid or unsupported ZIP archive: "
SIZE_MISMATCH = "ZIP payload size does not match the bounded index"


@pytest.mark.parametrize(
    ("entry", "message"),
    [
        pytest.param(
            Entry("word/a.xml", b"<a/>", crc=zlib.crc32(b"<a/>") ^ 1), ZIP_ERROR, id="checksum"
        ),
        # Four bytes of content recorded as fewer or more.
        *[
            pytest.param(
                Entry("word/a.xml", b"<a/>", uncompressed_size=declared),
                SIZE_MISMATCH,
                id=f"deflated-size-{declared}",
            )
            for declared in (3, 5, 0)
        ],
        pytest.param(
            Entry("word/a.xml", b"abcd", method=0, compressed_size=4, uncompressed_size=3),
            SIZE_MISMATCH,
            id="stored-size",
        ),
        pytest.param(
            Entry("word/a.xml", b"<a/>", raw=b"\xff\xff\xff\xff"), ZIP_ERROR, id="corrupt-deflate"
        ),
    ],
)
def test_faulty_entries_fail_when_read(entry, message):
    # The archive opens (the fault is inside one entry); reading the entry fails.
    package = core.Package(docx([entry]))
    with pytest.raises(ValueError) as caught:
        package.read_part("/word/a.xml")
    text = caught.value.args[0]
    if message == ZIP_ERROR:  # followed by the archive reader's reason
        assert text.startswith(ZIP_ERROR) and len(text) > len(ZIP_ERROR)
    else:
        assert text == message


def test_metadata_declared_over_limit_is_refused_before_reading():
    # Relationship parts are read while opening; the declared size alone
    # refuses this one.
    entries = docx_entries()
    entries[1].uncompressed_size = 8 * (1 << 20) + 1
    with pytest.raises(ValueError) as caught:
        core.Package(build(entries))
    assert caught.value.args[0] == "OPC metadata exceeds the 8 MiB limit"


# ---- locking ----


def large_document(paragraphs=60_000):
    body = "".join(f"<w:p><w:r><w:t>paragraph {i}</w:t></w:r></w:p>" for i in range(paragraphs))
    return f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode()


@pytest.mark.skipif(
    not getattr(sys, "_is_gil_enabled", lambda: True)(), reason="free-threaded: no interpreter lock"
)
def test_progress_during_sees_a_call_that_keeps_the_interpreter_lock():
    # As long as a serialisation, but in one C loop that never lets go of the lock.
    assert progress_during(lambda: sum(range(2_000_000))) == 0


def test_xml_bytes_releases_the_interpreter_lock():
    xml = core.Xml(large_document())

    def edit():  # drops the cached bytes, so bytes() serialises the tree
        xml.set_attribute(xml.root, "", "n", str(time.perf_counter_ns()))

    assert progress_during(lambda _: xml.bytes(), edit) > 0


def test_package_bytes_releases_the_interpreter_lock():
    package = core.Package(docx([Entry("word/a.xml", large_document())]))
    xml = package.xml("/word/a.xml")

    def edit():  # the edited part is serialised and compressed afresh by bytes()
        xml.set_attribute(xml.root, "", "n", str(time.perf_counter_ns()))

    assert progress_during(lambda _: package.bytes(), edit) > 0


def test_concurrent_bytes_calls_agree_while_parts_are_listed():
    package = core.Package(docx([Entry(f"word/{i}.bin", bytes(1000) * 50) for i in range(20)]))
    package.add_part("/word/new.xml", "application/xml", b"<n/>")
    results = []

    def write():
        for _ in range(5):
            results.append(package.bytes())

    threads = [threading.Thread(target=write) for _ in range(4)]
    for t in threads:
        t.start()
    for _ in range(50):
        package.part_names()
    for t in threads:
        t.join()
    assert len(results) == 20 and len(set(results)) == 1
    assert core.Package(results[0]).read_part("/word/new.xml") == b"<n/>"
