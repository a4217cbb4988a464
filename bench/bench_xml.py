"""Parse and serialise speed of quorvel._core.Xml against pugixml and lxml.

Plain script, not a test: takes the largest word/document.xml of the corpus
and builds WordprocessingML-like documents of about 5 MB and 30 MB and a
deeply nested one in memory, then times for each
- parse: Xml(data) vs pugixml parse_default vs lxml.etree.fromstring(data)
- serialise after one edit: one attribute change, then bytes() vs pugixml
  save (format_raw) vs tostring()
- untouched bytes(): the cached input vs tostring() of an untouched tree
and prints the best of several runs with the ratios quorvel / pugixml
(below 1 means quorvel is faster) and lxml / quorvel (above 1 means quorvel
is faster).

pugixml is a benchmark peer only: the script compiles bench/pugixml_harness.cpp
with g++ against Debian's libpugixml-dev (installing it with apt-get when the
header is missing and the script runs as root), in a temporary folder, and
runs it on the same bytes; it is never linked into the module. Without g++
or pugixml the pugixml columns are left empty.

With --hostile it times instead, at growing sizes, the parse and the
serialisation (after one edit) of input shaped to defeat a naive tree: many
declarations on one element, many distinct prefixes in use, many attributes
on one element, children redeclaring or rebinding one prefix of a long list,
deep nesting with declarations at each level, long runs of character
references, many distinct element names. Time per size should grow
linearly; a shape whose time grows by far more than its size did is
quadratic somewhere.

    PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_xml.py [--repeat N] [--hostile]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CORPUS = HERE.parent / ".." / "shared" / "corpus"

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

# The declarations Word writes on a document element (35 of them).
NAMESPACES = [
    ("wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"),
    ("cx", "http://schemas.microsoft.com/office/drawing/2014/chartex"),
    ("cx1", "http://schemas.microsoft.com/office/drawing/2015/9/8/chartex"),
    ("cx2", "http://schemas.microsoft.com/office/drawing/2015/10/21/chartex"),
    ("cx3", "http://schemas.microsoft.com/office/drawing/2016/5/9/chartex"),
    ("cx4", "http://schemas.microsoft.com/office/drawing/2016/5/10/chartex"),
    ("cx5", "http://schemas.microsoft.com/office/drawing/2016/5/11/chartex"),
    ("cx6", "http://schemas.microsoft.com/office/drawing/2016/5/12/chartex"),
    ("cx7", "http://schemas.microsoft.com/office/drawing/2016/5/13/chartex"),
    ("cx8", "http://schemas.microsoft.com/office/drawing/2016/5/14/chartex"),
    ("mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"),
    ("aink", "http://schemas.microsoft.com/office/drawing/2016/ink"),
    ("am3d", "http://schemas.microsoft.com/office/drawing/2017/model3d"),
    ("o", "urn:schemas-microsoft-com:office:office"),
    ("oel", "http://schemas.microsoft.com/office/2019/extlst"),
    ("r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"),
    ("m", "http://schemas.openxmlformats.org/officeDocument/2006/math"),
    ("v", "urn:schemas-microsoft-com:vml"),
    ("wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"),
    ("wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"),
    ("w10", "urn:schemas-microsoft-com:office:word"),
    ("w", W),
    ("w14", "http://schemas.microsoft.com/office/word/2010/wordml"),
    ("w15", "http://schemas.microsoft.com/office/word/2012/wordml"),
    ("w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"),
    ("w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"),
    ("w16", "http://schemas.microsoft.com/office/word/2018/wordml"),
    ("w16du", "http://schemas.microsoft.com/office/word/2023/wordml/word16du"),
    ("w16sdtdh", "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash"),
    ("w16se", "http://schemas.microsoft.com/office/word/2015/wordml/symex"),
    ("wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"),
    ("wpi", "http://schemas.microsoft.com/office/word/2010/wordprocessingInk"),
    ("wne", "http://schemas.microsoft.com/office/word/2006/wordml"),
    ("wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"),
    ("w14x", "http://schemas.microsoft.com/office/word/2010/wordml/extra"),
]
assert len(NAMESPACES) == 35

WORDS = [
    "lorem",
    "ipsum",
    "dolor",
    "sit",
    "amet",
    "consectetur",
    "adipiscing",
    "elit",
    "sed",
    "do",
    "eiusmod",
    "tempor",
    "incididunt",
    "ut",
    "labore",
    "et",
    "dolore",
    "magna",
    "aliqua",
    "Ünïcödé",
    "naïve",
    "café",
    "東京",
    "&",
    "<x>",
]


def paragraph(i):
    words = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(12))
    text = words.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    runs = []
    for r in range(3):
        bold = "<w:b/>" if (i + r) % 3 == 0 else ""
        runs.append(
            f'<w:r w:rsidRPr="00{(i * 7 + r) % 0xFFFFFF:06X}"><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>'
            f'{bold}<w:sz w:val="{20 + r * 2}"/></w:rPr><w:t xml:space="preserve">{text} </w:t></w:r>'
        )
    bookmark = (
        f'<w:bookmarkStart w:id="{i}" w:name="_Toc{i:08d}"/><w:bookmarkEnd w:id="{i}"/>'
        if i % 10 == 0
        else ""
    )
    return (
        f'<w:p w14:paraId="{i:08X}" w14:textId="77777777" w:rsidR="00{i % 0xFFFFFF:06X}" w:rsidRDefault="00A1B2C3">'
        f'<w:pPr><w:pStyle w:val="Normal"/><w:spacing w:after="120" w:line="276" w:lineRule="auto"/>'
        f'<w:jc w:val="both"/></w:pPr>{bookmark}{"".join(runs)}</w:p>'
    )


def word_document(size):
    head = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document '
        + " ".join(f'xmlns:{p}="{u}"' for p, u in NAMESPACES)
        + ' mc:Ignorable="w14 w15 w16se w16cid w16 w16cex w16sdtdh w16du wp14"><w:body>'
    )
    tail = '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>'
    parts, total, i = [head], len(head), 0
    while total < size:
        p = paragraph(i)
        parts.append(p)
        total += len(p.encode())
        i += 1
    parts.append(tail)
    return "".join(parts).encode()


def nested_document(size, depth=250):
    chain = (
        "".join(f'<e{k} a="{k}">' for k in range(depth))
        + "t"
        + "".join(f"</e{k}>" for k in reversed(range(depth)))
    )
    count = max(1, size // len(chain))
    return ("<root>" + chain * count + "</root>").encode()


def long_list(count):
    return "<r " + " ".join(f'xmlns:p{i}="u{i}"' for i in range(count))


HOSTILE = {
    "declarations on one element": lambda n: (long_list(n) + "/>").encode(),
    "distinct prefixes in use": lambda n: (
        long_list(n) + ">" + "".join(f"<p{i}:e/>" for i in range(n)) + "</r>"
    ).encode(),
    "prefixed attributes": lambda n: (
        long_list(n) + "><e " + " ".join(f'p{i}:a="1"' for i in range(n)) + "/></r>"
    ).encode(),
    "attributes on one element": lambda n: (
        "<r " + " ".join(f'a{i}="1"' for i in range(n)) + "/>"
    ).encode(),
    "redeclared in children": lambda n: (
        long_list(20_000)
        + ">"
        + "".join(f'<c xmlns:p{i % 20_000}="u{i % 20_000}"/>' for i in range(n))
        + "</r>"
    ).encode(),
    "rebound in children": lambda n: (
        long_list(20_000) + ">" + '<c xmlns:p0="v"/>' * n + "</r>"
    ).encode(),
    "deep, declaring": lambda n: (
        "<root>"
        + (
            "".join(f'<d{k}:e xmlns:d{k}="urn:{k}" d{k}:a="1">' for k in range(250))
            + "t"
            + "".join(f"</d{k}:e>" for k in reversed(range(250)))
        )
        * max(1, n // 250)
        + "</root>"
    ).encode(),
    "character references": lambda n: ("<r>" + "&#65;" * n + "</r>").encode(),
    "distinct element names": lambda n: (
        "<r>" + "".join(f"<e{i}/>" for i in range(n)) + "</r>"
    ).encode(),
}


def hostile(repeat):
    from quorvel._core import Xml

    print(f"{'shape':<30}{'count':>9}{'MB':>8}{'parse ms':>11}{'serialise ms':>14}")
    for name, make in HOSTILE.items():
        for count in (20_000, 80_000, 320_000, 960_000):
            data = make(count)
            if len(data) > 32 << 20:
                break
            try:
                parse = best(lambda data=data: Xml(data), repeat)
            except ValueError as refused:  # a limit of the tree, not of time
                print(f"{name:<30}{count:>9}{len(data) / 1e6:8.2f}  refused: {refused}")
                break
            xml = Xml(data)

            def edit_and_serialise(xml=xml):
                xml.set_attribute(xml.root, "", "edited", "yes")  # drops the cached input bytes
                return xml.bytes()

            serialise = best(edit_and_serialise, repeat)
            print(
                f"{name:<30}{count:>9}{len(data) / 1e6:8.2f}{parse * 1e3:11.1f}{serialise * 1e3:14.1f}"
            )


def pugixml_harness(folder):
    """Compiles the pugixml harness into `folder`; None when it cannot."""
    if (
        not Path("/usr/include/pugixml.hpp").exists()
        and shutil.which("apt-get")
        and os.geteuid() == 0
    ):
        subprocess.run(
            ["apt-get", "install", "-y", "-qq", "libpugixml-dev"], check=False, capture_output=True
        )
    compiler = shutil.which("g++")
    if not compiler or not Path("/usr/include/pugixml.hpp").exists():
        print("pugixml peer unavailable (needs g++ and libpugixml-dev)")
        return None
    binary = Path(folder) / "pugixml_harness"
    subprocess.run(
        [
            compiler,
            "-O2",
            "-std=c++17",
            str(HERE / "pugixml_harness.cpp"),
            "-o",
            str(binary),
            "-lpugixml",
        ],
        check=True,
    )
    return binary


def pugixml_times(harness, data, repeat, folder):
    """(parse ms, save ms) of pugixml on `data`, best of `repeat`."""
    if harness is None:
        return None
    path = Path(folder) / "input.xml"
    path.write_bytes(data)
    out = subprocess.run(
        [str(harness), str(path), str(repeat)], check=True, capture_output=True, text=True
    )
    parse, save, _ = out.stdout.split()
    return float(parse), float(save)


def corpus_document():
    """The largest word/document.xml of the corpus, if the corpus is there."""
    largest = None
    for path in sorted(CORPUS.glob("*.docx")):
        try:
            with zipfile.ZipFile(path) as archive:
                info = archive.getinfo("word/document.xml")
        except (zipfile.BadZipFile, KeyError):  # the corpus keeps a few broken packages
            continue
        if largest is None or info.file_size > largest[1]:
            largest = (path, info.file_size)
    if largest is None:
        return None
    with zipfile.ZipFile(largest[0]) as archive:
        return f"corpus {largest[1] / 1e6:.1f} MB", archive.read("word/document.xml")


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--hostile", action="store_true")
    args = parser.parse_args()
    if args.hostile:
        hostile(args.repeat)
        return

    from lxml import etree

    from quorvel._core import Xml

    documents = [
        ("word 5 MB", word_document(5_000_000)),
        ("word 30 MB", word_document(30_000_000)),
        ("nested 5 MB", nested_document(5_000_000)),
    ]
    corpus = corpus_document()
    if corpus:
        documents.insert(0, corpus)
    with tempfile.TemporaryDirectory() as folder:
        harness = pugixml_harness(folder)
        header = (
            f"{'document':<18}{'measure':<20}{'quorvel ms':>11}{'pugixml ms':>11}{'q/pugixml':>10}"
        )
        print(header + f"{'lxml ms':>10}{'lxml/q':>8}")
        for name, data in documents:
            compare(
                name,
                data,
                pugixml_times(harness, data, args.repeat, folder),
                args.repeat,
                Xml,
                etree,
            )


def compare(name, data, peer, repeat, Xml, etree):
    q = best(lambda: Xml(data), repeat)
    lx = best(lambda: etree.fromstring(data), repeat)
    row(name, "parse", q, peer and peer[0] / 1e3, lx)

    tree = etree.fromstring(data)
    xml = Xml(data)

    def edit_and_serialise_quorvel():
        xml.set_attribute(xml.root, "", "edited", "yes")
        return xml.bytes()

    def edit_and_serialise_lxml():
        tree.set("edited", "yes")
        return etree.tostring(tree)

    q = best(edit_and_serialise_quorvel, repeat)
    lx = best(edit_and_serialise_lxml, repeat)
    row(name, "edit + serialise", q, peer and peer[1] / 1e3, lx)

    untouched = Xml(data)
    plain = etree.fromstring(data)
    q = best(untouched.bytes, repeat)
    lx = best(lambda: etree.tostring(plain), repeat)
    row(name, "untouched bytes()", q, None, lx)


def row(name, measure, quorvel, pugixml, lxml):
    peer = f"{pugixml * 1e3:11.1f}{quorvel / pugixml:10.2f}" if pugixml else f"{'-':>11}{'-':>10}"
    print(
        f"{name:<18}{measure:<20}{quorvel * 1e3:11.1f}{peer}{lxml * 1e3:10.1f}{lxml / quorvel:8.2f}"
    )


if __name__ == "__main__":
    main()
