"""Parse and serialise speed of quorvel._core.Xml against pugixml and lxml.

Plain script, not a test: takes the largest word/document.xml of the corpus
and builds WordprocessingML-like documents of about 5 MB and 30 MB and a
deeply nested one in memory, then times for each
- parse (warm): Xml(data) vs pugixml parse_default, in this process, runs
  interleaved, vs lxml.etree.fromstring(data);
- serialise after one edit: one attribute change, then bytes() vs pugixml
  save (format_raw) vs tostring();
- untouched bytes(): the cached input vs tostring() of an untouched tree;
and prints the best of several runs with the ratios quorvel / pugixml
(below 1 means quorvel is faster) and lxml / quorvel (above 1 means quorvel
is faster). Then the cold rows: one parse in a fresh process (both parsers
loaded, the input read, then one of them parses once), timed by the thread's
CPU time (page faults included; a single sample is not to be inflated by a
busy machine's scheduling), the median of a few such processes per parser,
with the resident memory each tree adds per byte of XML.

pugixml is a benchmark peer only: the script compiles
bench/pugixml_harness.cpp into a small shared library (build/bench) with g++
against Debian's libpugixml-dev (installing it with apt-get when the header
is missing and the script runs as root) and loads it with ctypes, so that
pugixml parses the same bytes in the same process and allocator state as
Xml and is timed by the same clock, its tree freed after the clock stops as
Xml's is. It is never linked into the module. Without g++ or pugixml the
pugixml columns and the cold rows are left out.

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
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CORPUS = HERE.parent / "data" / "corpus"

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


def pugixml_library():
    """The pugixml peer library (bench/pugixml_harness.cpp) loaded with
    ctypes, built once into build/bench; None when it cannot be built."""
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
    source = HERE / "pugixml_harness.cpp"
    library = HERE.parent / "build" / "bench" / "libpugixml_harness.so"
    if not library.exists() or library.stat().st_mtime < source.stat().st_mtime:
        library.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [compiler, "-O2", "-std=c++17", "-shared", "-fPIC", str(source), "-o", str(library)]
            + ["-lpugixml"],
            check=True,
        )
    lib = ctypes.CDLL(str(library))
    lib.pugixml_parse.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.pugixml_parse.restype = ctypes.c_void_p
    lib.pugixml_save.argtypes = [ctypes.c_void_p]
    lib.pugixml_save.restype = ctypes.c_size_t
    lib.pugixml_set_attribute.argtypes = [ctypes.c_void_p]
    lib.pugixml_set_attribute.restype = None
    lib.pugixml_free.argtypes = [ctypes.c_void_p]
    lib.pugixml_free.restype = None
    return lib


class Pugixml:
    """A pugixml document that frees itself, so both parsers' trees are
    dropped the same way."""

    def __init__(self, lib, data):
        self.lib = lib
        self.document = lib.pugixml_parse(data, len(data))
        if not self.document:
            raise ValueError("pugixml refused the input")

    def __del__(self):
        if getattr(self, "document", None):
            self.lib.pugixml_free(self.document)


def resident():
    """Resident bytes of this process."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def timed_parse(make, clock=time.perf_counter):
    """(seconds, tree) of one call of `make`; the tree is freed by the
    caller after the clock stopped, for both parsers alike."""
    start = clock()
    tree = make()
    return clock() - start, tree


def interleaved(makers, repeat):
    """Best time of each maker over `repeat` rounds that run every maker
    once in turn, so that both see the same machine and heap."""
    times = [[] for _ in makers]
    for _ in range(repeat):
        for k, make in enumerate(makers):
            seconds, tree = timed_parse(make)
            del tree
            times[k].append(seconds)
    return [min(t) for t in times]


def cold_child(which, path):
    """Run in a fresh process: one parse of `path` by `which`, printing its
    time and the resident memory the tree added. Both parsers are loaded
    first, so the process state before the parse is the same for each."""
    from quorvel._core import Xml

    lib = pugixml_library()
    data = Path(path).read_bytes()
    before = resident()
    # One sample per process: the thread's CPU time (page faults included),
    # which a busy machine's scheduling does not inflate as it does the wall
    # clock.
    if which == "quorvel":
        seconds, tree = timed_parse(lambda: Xml(data), time.thread_time)
    else:
        seconds, tree = timed_parse(lambda: Pugixml(lib, data), time.thread_time)
    grown = resident() - before
    del tree
    print(f"{seconds} {grown}")


def cold(path, rounds):
    """Median (seconds, resident bytes) of `rounds` fresh-process parses for
    each parser, alternating."""
    results = {"quorvel": [], "pugixml": []}
    env = dict(os.environ)
    for _ in range(rounds):
        for which in results:
            out = subprocess.run(
                [sys.executable, "-P", str(Path(__file__).resolve()), "--cold", which, path],
                check=True,
                capture_output=True,
                text=True,
                env=env,
            ).stdout.split()
            results[which].append((float(out[-2]), int(out[-1])))
    return {
        which: (
            statistics.median(r[0] for r in rows),
            statistics.median(r[1] for r in rows),
        )
        for which, rows in results.items()
    }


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
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--cold-rounds", type=int, default=5)
    parser.add_argument("--hostile", action="store_true")
    parser.add_argument("--cold", nargs=2, metavar=("PARSER", "FILE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cold:
        cold_child(*args.cold)
        return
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
    lib = pugixml_library()
    print(
        f"{'document':<18}{'measure':<20}{'quorvel ms':>11}{'pugixml ms':>11}{'q/pugixml':>10}"
        f"{'lxml ms':>10}{'lxml/q':>8}"
    )
    for name, data in documents:
        compare(name, data, lib, args.repeat, Xml, etree)
    if lib is None:
        return
    print(
        f"\ncold: one parse in a fresh process (thread CPU time), median of {args.cold_rounds}; "
        "memory: resident bytes the tree adds per byte of XML"
    )
    print(
        f"{'document':<18}{'quorvel ms':>11}{'pugixml ms':>11}{'q/pugixml':>10}"
        f"{'q mem/MB':>10}{'p mem/MB':>10}{'q/p mem':>9}"
    )
    with tempfile.TemporaryDirectory() as folder:
        for name, data in documents:
            path = Path(folder) / "input.xml"
            path.write_bytes(data)
            result = cold(str(path), args.cold_rounds)
            (q, q_mem), (p, p_mem) = result["quorvel"], result["pugixml"]
            print(
                f"{name:<18}{q * 1e3:11.1f}{p * 1e3:11.1f}{q / p:10.2f}"
                f"{q_mem / len(data):10.2f}{p_mem / len(data):10.2f}{q_mem / p_mem:9.2f}"
            )


def compare(name, data, lib, repeat, Xml, etree):
    """Warm rows: quorvel and pugixml in this process, runs interleaved; lxml
    after them (its trees' frees leave a heap on which the next large
    allocations of either fault in fresh pages)."""
    makers = [lambda: Xml(data)]
    if lib is not None:
        makers.append(lambda: Pugixml(lib, data))
    times = interleaved(makers, repeat)
    lx = interleaved([lambda: etree.fromstring(data)], repeat)[0]
    row(name, "parse (warm)", times[0], times[1] if lib else None, lx)

    xml = Xml(data)
    peer = Pugixml(lib, data) if lib is not None else None

    def edit_and_serialise_quorvel():
        xml.set_attribute(xml.root, "", "edited", "yes")
        return xml.bytes()

    def edit_and_serialise_pugixml():
        lib.pugixml_set_attribute(peer.document)
        return lib.pugixml_save(peer.document)

    makers = [edit_and_serialise_quorvel]
    if peer is not None:
        makers.append(edit_and_serialise_pugixml)
    times = interleaved(makers, repeat)
    tree = etree.fromstring(data)

    def edit_and_serialise_lxml():
        tree.set("edited", "yes")
        return etree.tostring(tree)

    lx = interleaved([edit_and_serialise_lxml], repeat)[0]
    row(name, "edit + serialise", times[0], times[1] if lib else None, lx)

    untouched = Xml(data)
    plain = etree.fromstring(data)
    q, lx = interleaved([untouched.bytes, lambda: etree.tostring(plain)], repeat)
    row(name, "untouched bytes()", q, None, lx)


def row(name, measure, quorvel, pugixml, lxml):
    peer = f"{pugixml * 1e3:11.1f}{quorvel / pugixml:10.2f}" if pugixml else f"{'-':>11}{'-':>10}"
    print(
        f"{name:<18}{measure:<20}{quorvel * 1e3:11.1f}{peer}{lxml * 1e3:10.1f}{lxml / quorvel:8.2f}"
    )


if __name__ == "__main__":
    main()
