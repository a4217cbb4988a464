"""Hostile and oversized package input: entry sizes that the data does not
back, part names the archive cannot hold, and metadata parts read without
a general tree (every refusal keeps its message)."""

from __future__ import annotations

import subprocess
import sys
import textwrap
import zlib
from pathlib import Path

import minidocx
import pytest
import zipcraft
from minidocx import REL
from quorvel._core import Package

SIZE_MESSAGE = "ZIP payload size does not match the bounded index"
NAME_MESSAGE = "OPC part name exceeds the 65,535-byte ZIP name limit"
MAX_ENTRY = 268_435_456  # the largest uncompressed size an entry may declare
TESTS = Path(__file__).resolve().parent


def run_child(code: str) -> str:
    """Runs `code` in a fresh interpreter (same module, test helpers on its
    path); returns its standard output."""
    prelude = f"import sys\nsys.path.insert(0, {str(TESTS)!r})\n"
    done = subprocess.run([sys.executable, "-P", "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, check=True)
    return done.stdout


# ---- declared sizes ----------------------------------------------------------


@pytest.mark.parametrize("method", [8, 0], ids=["deflated", "stored"])
def test_declared_size_is_refused_without_reserving_it(method):
    # A 1 KB package whose entry claims 256 MiB and holds 10 bytes: the read
    # is refused, and memory follows the 10 bytes, not the header.
    script = f"""
        import resource
        import zipcraft
        from quorvel._core import Package
        big = zipcraft.Entry("word/media/big.bin", b"0123456789", method={method},
                             uncompressed_size={MAX_ENTRY})
        data = zipcraft.docx([big])
        assert len(data) < 2048
        package = Package(data)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            package.read_part("/word/media/big.bin")
        except ValueError as error:
            message = str(error)
        else:
            message = "read"
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(message)
        print(after - before)
    """
    message, growth_kib = run_child(script).splitlines()
    assert message == SIZE_MESSAGE
    assert int(growth_kib) < 16 * 1024  # a generous bound; the header asked for 256 MiB


def test_declared_size_refused_on_save_too():
    big = zipcraft.Entry("word/media/big.bin", b"0123456789", uncompressed_size=MAX_ENTRY)
    package = Package(zipcraft.docx([big]))
    package.add_part("/word/new.xml", "application/xml", b"<a/>")
    with pytest.raises(ValueError, match=SIZE_MESSAGE):
        package.bytes()


@pytest.mark.parametrize(
    "data",
    [bytes(8_000_000), b"ab" * 3_000_000, bytes(range(256)) * 20_000],
    ids=["zeros", "pairs", "bytes"],
)
def test_highly_compressed_entries_still_read(data):
    # The buffer bound follows DEFLATE's greatest expansion, so an entry near
    # it (8 MB of zeros compress about 1,000 to 1) is read whole.
    for level in (1, 9):
        packer = zlib.compressobj(level, zlib.DEFLATED, -15)
        raw = packer.compress(data) + packer.flush()
        entry = zipcraft.Entry("word/media/blob.bin", data, raw=raw)
        package = Package(zipcraft.docx([entry]))
        assert package.read_part("/word/media/blob.bin") == data


@pytest.mark.parametrize("method", [8, 0], ids=["deflated", "stored"])
@pytest.mark.parametrize("delta", [-1, 1])
def test_entry_size_off_by_one_is_refused(method, delta):
    entry = zipcraft.Entry("word/media/a.bin", b"x" * 1000, method=method, uncompressed_size=1000 + delta)
    package = Package(zipcraft.docx([entry]))
    with pytest.raises(ValueError, match=SIZE_MESSAGE):
        package.read_part("/word/media/a.bin")


# ---- part names the archive cannot hold ---------------------------------------


def test_part_name_beyond_the_zip_limit_is_refused_and_the_package_saves():
    package = Package(minidocx.build())
    long_name = "/" + "a" * 70_000
    with pytest.raises(ValueError) as caught:
        package.add_part(long_name, "application/xml", b"<a/>")
    assert str(caught.value) == NAME_MESSAGE
    assert long_name not in package.part_names()
    package.add_part("/word/extra.xml", "application/xml", b"<a/>")
    reopened = Package(package.bytes())
    assert reopened.read_part("/word/extra.xml") == b"<a/>"


def test_part_name_at_the_zip_limit_is_written():
    package = Package(minidocx.build())
    name = "/" + "b" * 65_535  # its entry name is exactly 65,535 bytes
    package.add_part(name, "application/xml", b"<b/>")
    reopened = Package(package.bytes())
    assert reopened.read_part(name) == b"<b/>"


def test_relationship_part_beyond_the_zip_limit_is_refused():
    # The part's own entry name fits; its relationship part would be named
    # "_rels/" + name + ".rels", 11 bytes longer, which does not.
    package = Package(minidocx.build())
    source = "/" + "c" * 65_530
    package.add_part(source, "application/xml", b"<c/>")
    before = package.read_part("/[Content_Types].xml")
    with pytest.raises(ValueError) as caught:
        package.add_relationship(source, REL + "styles", "word/document.xml")
    assert str(caught.value) == NAME_MESSAGE
    assert package.relationships(source) == []
    assert package.read_part("/[Content_Types].xml") == before
    reopened = Package(package.bytes())
    assert reopened.read_part(source) == b"<c/>"
