"""Writing packages: byte-exact pass-through, raw copies of unchanged
entries, new entries, limits, Package.new() and atomic saving."""

import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

import pytest

import quorvel._core as core
from helpers import run_process
from zipcraft import Entry, build, docx, docx_entries

MiB = 1 << 20


def local_records(data):
    """name -> (local header fields, compressed bytes) for every entry."""
    out = {}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            pos = info.header_offset
            fields = struct.unpack_from("<IHHHHHIIIHH", data, pos)
            start = pos + 30 + fields[9] + fields[10]
            out[info.filename] = (info, data[start : start + info.compress_size])
    return out


# ---- unchanged packages ----


@pytest.mark.parametrize(
    "data",
    [
        docx(),
        build(docx_entries(), comment=b"an archive comment"),
        docx([Entry("word/", b""), Entry("word/media/", b"")]),
        docx([Entry("_xmlsignatures/sig1.xml", b"<s/>")]),
        docx([Entry("word/a.xml", b"<a/>", flags=8)]),  # data descriptor kept as it was
    ],
    ids=["plain", "comment", "folders", "signed", "descriptor"],
)
def test_unchanged_package_comes_back_byte_for_byte(data, tmp_path):
    package = core.Package(data)
    package.xml("/word/document.xml")  # loading without editing changes nothing
    assert package.bytes() == data
    target = tmp_path / "out.docx"
    package.save(str(target))
    assert target.read_bytes() == data


def test_undone_edit_still_counts_as_a_change():
    data = docx()
    package = core.Package(data)
    xml = package.xml("/word/document.xml")
    xml.set_attribute(xml.root, "", "a", "1")
    xml.remove_attribute(xml.root, "", "a")
    assert package.bytes() != data


# ---- changed packages ----


def source_entries():
    return docx_entries() + [
        Entry(
            "word/stored.xml",
            b"<stored/>",
            method=0,
            dos_date=(45 << 9) | (6 << 5) | 15,
            dos_time=(13 << 11) | (5 << 5) | 7,
        ),
        Entry("word/badtime.xml", b"<t/>", dos_date=(45 << 9) | (13 << 5) | 1),  # month 13
        Entry(
            "word/keep.bin",
            b"k" * 1000,
            extra=b"\xfe\xca\x04\x00abcd",
            comment=b"entry comment",
            version_made_by=(0 << 8) | 20,
            external_attributes=0x20,
            dos_date=(40 << 9) | (2 << 5) | 29,
        ),
        Entry("word/drop.xml", b"<d/>"),
        Entry("word/", b""),
    ]


def test_changed_package_keeps_order_metadata_and_compressed_bytes():
    data = build(source_entries(), comment=b"kept comment")
    package = core.Package(data)
    package.replace_part("/word/stored.xml", b"<stored>new</stored>")
    package.replace_part("/word/badtime.xml", b"<t>new</t>")
    package.remove_part("/word/drop.xml")
    package.add_part("/word/b-new.xml", "application/xml", b"<b/>")
    package.add_part("/word/A-new.xml", "application/xml", b"<a/>")
    out = package.bytes()

    with zipfile.ZipFile(io.BytesIO(out)) as z:
        assert z.testzip() is None
        assert z.comment == b"kept comment"
        names = z.namelist()
        # Source order, removed entries gone, new ones after them in byte
        # order of their names (content types were rewritten in place).
        assert names == [
            "[Content_Types].xml",
            "_rels/.rels",
            "word/document.xml",
            "word/stored.xml",
            "word/badtime.xml",
            "word/keep.bin",
            "word/",
            "word/A-new.xml",
            "word/b-new.xml",
        ]
        infos = {i.filename: i for i in z.infolist()}
        assert z.read("word/stored.xml") == b"<stored>new</stored>"
        assert infos["word/stored.xml"].compress_type == zipfile.ZIP_STORED
        assert infos["word/stored.xml"].date_time == (2025, 6, 15, 13, 5, 14)
        assert infos["word/badtime.xml"].date_time == (1980, 1, 1, 0, 0, 0)
        for new in ("word/A-new.xml", "word/b-new.xml"):
            info = infos[new]
            assert info.compress_type == zipfile.ZIP_DEFLATED
            assert info.date_time == (1980, 1, 1, 0, 0, 0)
            assert info.external_attr >> 16 == 0o100644 and info.create_system == 3
            assert info.extra == b"" and info.comment == b""

    before, after = local_records(data), local_records(out)
    for name in ("word/keep.bin", "word/document.xml", "_rels/.rels", "word/"):
        old_info, old_bytes = before[name]
        new_info, new_bytes = after[name]
        assert new_bytes == old_bytes
        for field in (
            "CRC",
            "compress_size",
            "file_size",
            "compress_type",
            "external_attr",
            "create_system",
            "extra",
            "comment",
            "date_time",
            "create_version",
            "extract_version",
        ):
            assert getattr(new_info, field) == getattr(old_info, field), (name, field)


def test_loaded_tree_edits_are_written():
    package = core.Package(docx())
    xml = package.xml("/word/document.xml")
    xml.set_attribute(xml.root, "", "edited", "yes")
    out = core.Package(package.bytes())
    assert b'edited="yes"' in out.read_part("/word/document.xml")
    # Writing leaves the package usable and the change pending.
    assert package.bytes() == package.bytes()


def test_save_after_save_writes_changes_again(tmp_path):
    package = core.Package(docx())
    package.add_part("/word/a.xml", "application/xml", b"<a/>")
    package.save(str(tmp_path / "1.docx"))
    package.add_part("/word/b.xml", "application/xml", b"<b/>")
    package.save(str(tmp_path / "2.docx"))
    names = zipfile.ZipFile(tmp_path / "2.docx").namelist()
    assert "word/a.xml" in names and "word/b.xml" in names


def test_damaged_unchanged_entry_stops_the_write():
    bad = Entry("word/bad.xml", b"<bad/>", crc=zlib.crc32(b"<bad/>") ^ 0xFF)
    data = docx([bad])
    package = core.Package(data)
    assert package.bytes() == data  # unchanged: passed through, not verified
    package.add_part("/word/a.xml", "application/xml", b"<a/>")
    with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: "):
        package.bytes()
    # The damaged part cannot be read, so it cannot be replaced either; it
    # can be removed and added again.
    with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: "):
        package.replace_part("/word/bad.xml", b"<good/>")
    package.remove_part("/word/bad.xml")
    package.add_part("/word/bad.xml", "application/xml", b"<good/>")
    assert core.Package(package.bytes()).read_part("/word/bad.xml") == b"<good/>"


def test_entry_count_limit_of_written_packages():
    extra = [Entry(f"m/{i:05}.bin", b"", method=0) for i in range(10000 - 3)]
    package = core.Package(docx(extra))
    package.add_part("/m/one-more.bin", "application/octet-stream", b"")
    with pytest.raises(ValueError) as caught:
        package.bytes()
    assert (
        caught.value.args[0] == "Saved package exceeds the 10,000 entry or 1 GiB uncompressed limit"
    )
    package.remove_part("/m/00000.bin")
    assert len(zipfile.ZipFile(io.BytesIO(package.bytes())).namelist()) == 10000


def test_total_size_limit_of_written_packages():
    small = Entry("m/small.bin", b"0123456789", method=0)
    sizes = sum(len(e.data) for e in docx_entries()) + len(small.data)
    big = [Entry(f"m/{i}.bin", b"x", method=0, uncompressed_size=256 * MiB) for i in range(3)]
    big.append(Entry("m/3.bin", b"x", method=0, uncompressed_size=256 * MiB - sizes))
    package = core.Package(docx(big + [small]))
    # Exactly 1 GiB passes the count; the entries are then verified, and the
    # declared sizes were never true.
    package.replace_part("/m/small.bin", b"9876543210")
    with pytest.raises(ValueError, match="^ZIP payload size does not match the bounded index$"):
        package.bytes()
    package.replace_part("/m/small.bin", b"98765432100")
    with pytest.raises(ValueError) as caught:
        package.bytes()
    assert (
        caught.value.args[0] == "Saved package exceeds the 10,000 entry or 1 GiB uncompressed limit"
    )


def test_archive_size_limit_keeps_verifying_in_order():
    # Two stored entries of 255 MiB and a new incompressible part put the
    # output past 512 MiB. The writer stops holding output there but goes on
    # verifying: a damaged entry after that point is reported first.
    chunk = bytes(255 * MiB)
    crc = zlib.crc32(chunk)
    big = [Entry("m/1.bin", chunk, method=0, crc=crc), Entry("m/2.bin", chunk, method=0, crc=crc)]
    del chunk
    late_bad = Entry("m/3.xml", b"<x/>", crc=zlib.crc32(b"<x/>") ^ 1)
    data = docx(big + [late_bad])
    del big
    package = core.Package(data)
    package.add_part("/m/new.bin", "application/octet-stream", os.urandom(3 * MiB))
    with pytest.raises(ValueError, match="^Invalid or unsupported ZIP archive: "):
        package.bytes()
    package.remove_part("/m/3.xml")
    with pytest.raises(ValueError) as caught:
        package.bytes()
    assert caught.value.args[0] == "Saved archive exceeds the 512 MiB limit"


# ---- Package.new() ----

NEW_TYPES = (
    b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    b'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    b'<Override PartName="/word/document.xml" '
    b'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    b"</Types>"
)
NEW_RELS = (
    b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    b'<Relationship Id="rId1" '
    b'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    b'Target="word/document.xml"/></Relationships>'
)
NEW_DOCUMENT = (
    b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    b"<w:body/></w:document>"
)


def test_new_package():
    package = core.Package.new()
    assert package.main_part == "/word/document.xml"
    data = package.bytes()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None and z.comment == b""
        assert [i.filename for i in z.infolist()] == [
            "[Content_Types].xml",
            "_rels/.rels",
            "word/document.xml",
        ]
        assert [z.read(n) for n in z.namelist()] == [NEW_TYPES, NEW_RELS, NEW_DOCUMENT]
        for info in z.infolist():
            assert info.compress_type == zipfile.ZIP_DEFLATED and info.date_time == (
                1980,
                1,
                1,
                0,
                0,
                0,
            )
            assert info.external_attr >> 16 == 0o100644 and info.create_system == 3
    assert len(NEW_DOCUMENT) == 105
    again = core.Package(data)
    xml = again.xml("/word/document.xml")
    assert xml.qname(xml.root) == (
        "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
        "document",
    )
    assert not core.Package.new().same_state(package)


# ---- interoperability ----

# python-docx runs in a child process: tests/docx.py, the test helper, takes
# the name "docx" in this one.
PYTHON_DOCX_AVAILABLE = (
    subprocess.run([sys.executable, "-P", "-c", "import docx.api"], capture_output=True).returncode
    == 0
)


def python_docx(script, data=b""):
    if not PYTHON_DOCX_AVAILABLE:
        pytest.skip("python-docx is not installed")
    result = run_process(
        [sys.executable, "-P", "-c", "import io, sys, json, docx\n" + script],
        input=data,
    )
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout


PARAGRAPHS = (
    "document = docx.Document(io.BytesIO(sys.stdin.buffer.read()))\n"
    "print(json.dumps([p.text for p in document.paragraphs]))"
)


def test_python_docx_reads_what_we_write():
    package = core.Package.new()
    package.replace_part(
        "/word/document.xml",
        NEW_DOCUMENT.replace(
            b"<w:body/>", b"<w:body><w:p><w:r><w:t>Written here</w:t></w:r></w:p></w:body>"
        ),
    )
    package.add_part("/docProps/custom.bin", "application/octet-stream", b"\x00" * 100)
    data = package.bytes()
    assert zipfile.ZipFile(io.BytesIO(data)).testzip() is None
    assert json.loads(python_docx(PARAGRAPHS, data)) == ["Written here"]


def test_python_docx_package_round_trips():
    data = python_docx(
        "document = docx.Document()\n"
        "document.add_paragraph('Hello from python-docx')\n"
        "out = io.BytesIO()\n"
        "document.save(out)\n"
        "sys.stdout.buffer.write(out.getvalue())"
    )
    package = core.Package(data)
    assert package.bytes() == data
    for name in package.part_names():
        assert package.read_part(name) == zipfile.ZipFile(io.BytesIO(data)).read(name[1:])
    edited = package.read_part(package.main_part).replace(b"Hello from python-docx", b"Edited")
    package.replace_part(package.main_part, edited)
    out = package.bytes()
    assert zipfile.ZipFile(io.BytesIO(out)).testzip() is None
    assert json.loads(python_docx(PARAGRAPHS, out)) == ["Edited"]


# ---- saving ----


def temp_files(directory):
    return [p.name for p in directory.iterdir() if p.name.startswith(".tmp")]


def changed_package():
    package = core.Package(docx())
    package.add_part("/word/a.xml", "application/xml", b"<a/>")
    return package


def test_save_creates_private_file(tmp_path):
    target = tmp_path / "new.docx"
    old = os.umask(0)
    try:
        changed_package().save(str(target))
    finally:
        os.umask(old)
    assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert core.Package(target.read_bytes()).read_part("/word/a.xml") == b"<a/>"
    assert temp_files(tmp_path) == []


def test_save_keeps_existing_mode_and_replaces_atomically(tmp_path):
    target = tmp_path / "doc.docx"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    inode = target.stat().st_ino
    changed_package().save(str(target))
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert target.stat().st_ino != inode  # a new file renamed into place
    assert zipfile.ZipFile(target).testzip() is None


def test_save_replaces_a_symlink_with_a_regular_file(tmp_path):
    real = tmp_path / "real.docx"
    real.write_bytes(b"old")
    os.chmod(real, 0o604)
    link = tmp_path / "link.docx"
    link.symlink_to(real)
    changed_package().save(str(link))
    assert not link.is_symlink() and stat.S_IMODE(link.stat().st_mode) == 0o604
    assert real.read_bytes() == b"old"


def test_save_relative_path(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    changed_package().save("relative.docx")
    assert zipfile.ZipFile(tmp_path / "relative.docx").testzip() is None


def test_save_into_missing_directory(tmp_path):
    target = tmp_path / "missing" / "doc.docx"
    with pytest.raises(FileNotFoundError) as caught:
        changed_package().save(str(target))
    message = str(caught.value)
    assert " at path " in message and str(tmp_path / "missing" / ".tmp") in message
    assert not target.parent.exists()


def test_save_where_the_parent_is_a_file(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    with pytest.raises(NotADirectoryError):
        changed_package().save(str(blocker / "doc.docx"))
    assert blocker.read_bytes() == b"x"


def test_save_onto_a_directory_leaves_no_temporary_file(tmp_path):
    target = tmp_path / "dir"
    target.mkdir()
    (target / "inside").write_bytes(b"x")
    with pytest.raises(IsADirectoryError):
        changed_package().save(str(target))
    assert temp_files(tmp_path) == [] and (target / "inside").read_bytes() == b"x"


def test_failing_save_refuses_before_writing(tmp_path):
    target = tmp_path / "doc.docx"
    target.write_bytes(b"old")
    package = core.Package(docx([Entry("word/bad.xml", b"<b/>", crc=1)]))
    package.add_part("/word/a.xml", "application/xml", b"<a/>")
    with pytest.raises(ValueError):
        package.save(str(target))
    assert target.read_bytes() == b"old" and temp_files(tmp_path) == []


SAVE_AS_NOBODY = r"""
import os, sys
sys.path[:0] = sys.argv[3:]
import quorvel._core as core
data = open(sys.argv[1], "rb").read()
package = core.Package(data)
package.add_part("/word/a.xml", "application/xml", b"<a/>")
os.setgid(65534)
os.setuid(65534)
try:
    package.save(sys.argv[2])
except PermissionError as e:
    print("PermissionError", e)
"""


def test_save_without_permission_keeps_the_old_file():
    if os.geteuid() != 0:
        pytest.skip("needs root to switch to an unprivileged user")
    # Under /tmp, so the unprivileged user can reach the folder and is
    # refused only the creation of the temporary file.
    tmp_path = Path(tempfile.mkdtemp(prefix="quorvel-save-"))
    try:
        run_save_as_nobody(tmp_path)
    finally:
        shutil.rmtree(tmp_path)


def run_save_as_nobody(tmp_path):
    directory = tmp_path / "locked"
    directory.mkdir()
    os.chmod(tmp_path, 0o755)
    target = directory / "doc.docx"
    target.write_bytes(b"old")
    os.chmod(directory, 0o555)  # nobody may not create files here
    source = tmp_path / "source.docx"
    source.write_bytes(docx())
    os.chmod(source, 0o644)
    paths = [p for p in sys.path if p]
    result = run_process(
        [sys.executable, "-P", "-c", SAVE_AS_NOBODY, str(source), str(target), *paths],
        text=True,
    )
    if "PermissionError" not in result.stdout and "Permission denied" in result.stderr:
        pytest.skip("the unprivileged user cannot reach the build: " + result.stderr[-200:])
    assert result.stdout.startswith("PermissionError"), result.stdout + result.stderr
    assert " at path " in result.stdout
    assert target.read_bytes() == b"old" and temp_files(directory) == []


@pytest.mark.parametrize("suffix", ["\x00.txt", "\x00", "\x00/../other.docx"])
def test_save_refuses_a_path_with_nul_before_touching_files(tmp_path, suffix):
    victim = tmp_path / "victim.docx"
    victim.write_bytes(b"keep me")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        changed_package().save(str(victim) + suffix)
    assert victim.read_bytes() == b"keep me"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["victim.docx"]
