"""First use of the schema data, one call per fresh interpreter.

Run: PYTHONPATH=build/<dir> python -P bench/bench_first_use.py

Each row runs its call as the first one in a new interpreter (the module
imported and the inputs opened beforehand) and reports the wall time of
that first call, of the same call repeated, and the growth of the process's
resident memory (VmRSS) over the first call; medians of a few processes.
The document is python-docx's default template with a few paragraphs (it
has styles and numbering parts).

Then, as whole processes (interpreter start, import, open, list, exit):
listing a document's styles with quorvel and with python-docx, wall time
and peak RSS.

Then the first analyze broken down by the services it loads first, each
timed in order in one fresh interpreter through the schema test probe
(when the build has it): the XSD sources, the thread's XSD compilation
(writing the files included), and what is left of the call (the schema
entries it reads, parsed one by one, and the checks). Last, for comparison,
parsing the whole schema JSON at once, which only the tests' reference
index does.
"""

import io
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from schema_probe import find as schema_probe

RUNS = 5
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
TINY = f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>'


def rss_kib():
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def body_of(core, xml):
    return next(c for c in xml.element_children(xml.root) if xml.qname(c) == (W, "body"))


def prepare(name, path):
    """The call to time, with its inputs made ready; `again` repeats it."""
    from quorvel import _core as core

    data = Path(path).read_bytes()
    package = core.Package(data)
    if name == "style_items":
        return lambda: core.style_items(package)
    if name == "numbering_items":
        return lambda: core.numbering_items(package)
    if name == "package_stories":
        return lambda: core.package_stories(package)
    if name == "comment add":
        main = package.xml(package.main_part)
        story = core.NativeStory(main, body_of(core, main))

        def add():
            span = story.find("Paragraph")
            core.NativeComments(package).add(span, "note", "Ann", "A")

        return add
    if name == "import_content":
        source = core.Package(data)
        xml = source.xml(source.main_part)
        blocks = [(xml, c) for c in xml.element_children(body_of(core, xml))][:3]
        target = package.xml(package.main_part)
        parent = body_of(core, target)
        return lambda: core.import_content(source, blocks, package, target, parent, 0)
    if name == "analyze":
        xml = core.Xml(TINY.encode())
        return lambda: core.analyze(xml)
    if name == "element_type":
        xml = core.Xml(TINY.encode())
        return lambda: core.element_type(xml, 0)
    raise SystemExit(f"unknown call {name}")


def child(name, path):
    call = prepare(name, path)
    before = rss_kib()
    start = time.perf_counter()
    call()
    first = time.perf_counter() - start
    grown = rss_kib() - before
    start = time.perf_counter()
    call()
    again = time.perf_counter() - start
    print(json.dumps({"first_ms": first * 1e3, "again_ms": again * 1e3, "rss_kib": grown}))


def breakdown():
    """Fresh interpreter: the first analyze's parts, timed in order through
    the schema probe, whose copies of the services start unloaded."""
    probe = schema_probe()
    steps = []

    def step(label, call):
        before = rss_kib()
        start = time.perf_counter()
        call()
        steps.append((label, (time.perf_counter() - start) * 1e3, (rss_kib() - before) / 1024))

    step("XSD sources", probe.xsd_sources)
    step("XSD files + libxml2 compilation", probe.xsd_compile)
    # The rest: the entries of the types met, their particles and
    # constraints, the report's source, the checks themselves.
    step(
        "schema checks of a tiny tree", lambda: probe.analyze_schema(TINY.encode(), "Microsoft365")
    )
    step("(whole schema JSON parse, tests only)", lambda: probe.schema_json("/source"))
    print(json.dumps(steps))


def run_child(*arguments):
    out = subprocess.run(
        [sys.executable, "-P", __file__, *arguments], capture_output=True, text=True, check=True
    )
    return json.loads(out.stdout)


def whole_process(code):
    """Wall time and peak RSS (MiB) of a fresh interpreter running `code`.
    The peak is the child's own VmHWM, read as it ends: ru_maxrss would start
    from this process's size, which a fork passes on."""
    tail = (
        "\nimport sys\nfrom pathlib import Path\n"
        "status = Path('/proc/self/status').read_text().splitlines()\n"
        "print(next(l for l in status if l.startswith('VmHWM:')).split()[1], file=sys.stderr)"
    )
    start = time.perf_counter()
    out = subprocess.run(
        [sys.executable, "-P", "-c", code + tail],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        check=True,
    )
    elapsed = time.perf_counter() - start
    return elapsed * 1e3, int(out.stderr.split()[-1]) / 1024


def document(folder):
    import docx

    made = docx.Document()
    for i in range(20):
        made.add_paragraph(f"Paragraph {i} of the benchmark.", "List Number" if i % 3 else None)
    path = Path(folder) / "first_use.docx"
    buffer = io.BytesIO()
    made.save(buffer)
    path.write_bytes(buffer.getvalue())
    return str(path)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--breakdown":
        breakdown()
        return
    with tempfile.TemporaryDirectory() as folder:
        path = document(folder)
        print(f"first call in a fresh interpreter, median of {RUNS} processes")
        print(f"{'call':<18}{'first ms':>10}{'again ms':>10}{'RSS growth MiB':>16}")
        for name in (
            "element_type",
            "style_items",
            "numbering_items",
            "comment add",
            "package_stories",
            "import_content",
            "analyze",
        ):
            rows = [run_child("--child", name, path) for _ in range(RUNS)]
            first = statistics.median(r["first_ms"] for r in rows)
            again = statistics.median(r["again_ms"] for r in rows)
            grown = statistics.median(r["rss_kib"] for r in rows) / 1024
            print(f"{name:<18}{first:>10.1f}{again:>10.2f}{grown:>16.1f}")

        print("\nlisting a document's styles as a whole process, median of runs")
        ours = (
            "from quorvel import _core as c\n"
            f"p = c.Package(open({path!r}, 'rb').read())\n"
            "print(len([(s.id, s.name) for s in c.style_items(p)]))"
        )
        theirs = (
            "import docx\n"
            f"d = docx.Document({path!r})\n"
            "print(len([(s.style_id, s.name) for s in d.styles]))"
        )
        for label, code in (("quorvel", ours), ("python-docx", theirs)):
            runs = [whole_process(code) for _ in range(RUNS)]
            print(
                f"{label:<12} {statistics.median(r[0] for r in runs):7.1f} ms, "
                f"peak RSS {statistics.median(r[1] for r in runs):6.1f} MiB"
            )

        probe = schema_probe()
        if probe is None or not hasattr(probe, "xsd_compile"):
            return
        print("\nfirst analyze, step by step in one fresh interpreter (median of runs)")
        runs = [run_child("--breakdown") for _ in range(RUNS)]
        for i, (label, _, _) in enumerate(runs[0]):
            ms = statistics.median(r[i][1] for r in runs)
            mib = statistics.median(r[i][2] for r in runs)
            print(f"{label:<40}{ms:>9.1f} ms {mib:>7.1f} MiB")


if __name__ == "__main__":
    main()
