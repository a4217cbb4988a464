"""The fuzz targets' kept regression inputs (fuzz/regressions/<target>/),
replayed through the module's Python face with each target's oracle: a
refusal is a ValueError (a KeyError for a package missing a part it needs),
anything accepted must come back whole. CI also
replays the same files through the native targets under the sanitizers
(scripts/fuzz_replay.sh)."""

import io
import zipfile
from pathlib import Path

import pytest

import minidocx
from quorvel._core import Package, Xml

REGRESSIONS = Path(__file__).resolve().parents[1] / "fuzz" / "regressions"
TARGETS = ("xml_parse", "xml_fragment", "package_open", "package_parts", "image_header")
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
HOST = (
    f'<w:document xmlns:w="{W}" xmlns="urn:d"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p>'
    "<w:sectPr/></w:body></w:document>"
).encode()
# The package_parts target zips at most this many entries.
MAX_ENTRIES = 32


def inputs():
    return [
        pytest.param(target, path, id=f"{target}/{path.name}")
        for target in TARGETS
        for path in sorted((REGRESSIONS / target).iterdir())
    ]


def parse(data):
    try:
        return Xml(data)
    except ValueError:
        return None


def written(data):
    """The tree of `data` written afresh: after an edit, even one that
    changes nothing, bytes() serialises the tree instead of handing back the
    bytes it was read from."""
    tree = Xml(data)
    tree.delete(tree.insert_comment(tree.root, 0, ""))
    return tree.bytes()


def xml_parse(data):
    """A parsed tree serialises, its serialisation parses, and after that
    one normalising round (an empty text node, from an empty CDATA section
    say, is written as nothing and reads back as no node) a written tree
    reads back and writes again to the same bytes."""
    if parse(data) is None:
        return
    second = written(written(data))
    assert written(second) == second


def host_body():
    host = Xml(HOST)
    return host, host.element_children(host.root)[0]


def xml_fragment(data):
    """Inserted as content, and attached as a whole document where the
    schema order puts it: each result serialises and parses."""
    host, body = host_body()
    try:
        host.insert_xml(body, 1, data)
    except ValueError:
        pass
    Xml(host.bytes())
    if parse(data) is None:
        return
    host, body = host_body()
    try:
        host.attach_xml(body, data)
    except ValueError:
        pass
    Xml(host.bytes())


def package_open(data):
    """Opens or refuses; an opened package writes back, and once edited
    writes an archive that reopens with every part's bytes but the edited
    one's unchanged."""
    try:
        package = Package(data)
    except (ValueError, KeyError):
        return
    before = {}
    for name in package.part_names():
        try:
            before[name] = package.read_part(name)
        except ValueError:
            continue
        try:
            package.xml(name)
        except ValueError:
            pass
    try:
        package.bytes()
    except ValueError:
        pass
    try:
        tree = package.xml(package.main_part)
        tree.set_attribute(tree.root, "", "fuzz", "1")
        output = package.bytes()
    except ValueError:
        return
    reopened = Package(output)
    assert reopened.part_names() == package.part_names()
    before[package.main_part] = tree.bytes()
    for name, old in before.items():
        assert reopened.read_part(name) == old, name


def package_parts(data):
    """NUL-separated names and contents, zipped stored, then as package_open."""
    fields = data.split(b"\0")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for index in range(0, min(len(fields), 2 * MAX_ENTRIES), 2):
            content = fields[index + 1] if index + 1 < len(fields) else b""
            minidocx.add_entry(archive, fields[index].decode("utf-8", "replace"), content)
    package_open(out.getvalue())


def image_header(data):
    """A recognised header gives a drawing with a positive extent; anything
    else is refused with a message."""
    package = Package(minidocx.build())
    try:
        drawing = package.part(package.main_part).add_image(data)
    except ValueError as refusal:
        assert str(refusal)
        return
    extent = next(i for i in drawing.element_ids() if drawing.qname(i) == (WP, "extent"))
    assert int(drawing.attribute(extent, "", "cx")) > 0
    assert int(drawing.attribute(extent, "", "cy")) > 0


def test_every_target_keeps_regression_inputs():
    assert sorted(p.name for p in REGRESSIONS.iterdir()) == sorted(TARGETS)
    assert all(any((REGRESSIONS / target).iterdir()) for target in TARGETS)


@pytest.mark.parametrize("target, path", inputs())
def test_regression_input(target, path):
    globals()[target](path.read_bytes())
