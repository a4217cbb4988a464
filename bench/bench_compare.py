"""compare() on two versions of a generated 100-page document with about 5%
of its words changed, and on the largest corpus document that compare
accepts (against itself, and against a copy with random edits), against
python-redlines (its DocxodusEngine, installed with python-redlines[docxodus],
run as a black box) where that engine runs here. For each: time (best of several rounds), peak memory of a fresh
process doing one comparison (resident set, over what it holds before),
and whether the result passes the four oracles (current view = revised
text, original view = original text, accept all = revised, reject all =
original). The word diff's share is estimated by timing the diff of the
whole body texts through the comparison test probe.

Then compare() as one dimension grows: one changed run in a paragraph of
10k to 80k runs, and bodies of 2,000 to 32,000 paragraphs that all changed.

Then many more seeds of the random-edit property test than the suite runs.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_compare.py [seeds]
"""

from __future__ import annotations

import importlib
import io
import random
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import quorvel._core as core

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "bench"))

from common import CORPUS, FEATURES, W, best, package_bytes  # noqa: E402

from compare_edits import edited  # noqa: E402
from compare_oracles import DATE, check, text  # noqa: E402

PARAGRAPHS = 1500  # about 100 pages of 33-word paragraphs
WORDS_PER_PARAGRAPH = 33
CHANGED = 0.05
ROUNDS = 3
VOCABULARY = (
    "the of and to in is was for on that with as by at from this are be or an it not which "
    "have has had were their all but one two three market report system value table figure "
    "section result analysis data model process change level group number total"
).split()


def docx(paragraphs) -> bytes:
    body = []
    for words, bold in paragraphs:
        half = len(words) // 2
        first, second = " ".join(words[:half]) + " ", " ".join(words[half:])
        props = "<w:rPr><w:b/></w:rPr>" if bold else ""
        body.append(
            f'<w:p w:rsidR="00A1B2C3"><w:pPr><w:spacing w:after="120"/></w:pPr>'
            f'<w:r><w:t xml:space="preserve">{first}</w:t></w:r>'
            f'<w:r>{props}<w:t xml:space="preserve">{second}</w:t></w:r></w:p>'
        )
    document = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}">'
        f"<w:body>{''.join(body)}<w:sectPr/></w:body></w:document>"
    )
    return package_bytes(document)


def generated_pair(every_paragraph: bool = False) -> tuple[bytes, bytes]:
    """About 5% of the words changed at random, or one word of every
    paragraph (the whole body then is one changed stretch)."""
    rng = random.Random(7)
    original = [
        ([rng.choice(VOCABULARY) for _ in range(WORDS_PER_PARAGRAPH)], rng.random() < 0.2)
        for _ in range(PARAGRAPHS)
    ]
    revised = []
    for words, bold in original:
        if every_paragraph:
            words = list(words)
            words[rng.randrange(len(words))] = "CHANGED"
        else:
            words = [w.upper() if rng.random() < CHANGED else w for w in words]
        revised.append((words, bold))
    return docx(original), docx(revised)


def many_runs_pair(runs: int) -> tuple[bytes, bytes]:
    """One paragraph of `runs` runs (every second one bold, so none merge),
    and the same with the word of its middle run replaced."""

    def body(changed: bool) -> str:
        items = []
        for i in range(runs):
            word = "CHANGED" if changed and i == runs // 2 else f"w{i}"
            props = "<w:rPr><w:b/></w:rPr>" if i % 2 else ""
            items.append(f'<w:r>{props}<w:t xml:space="preserve">{word} </w:t></w:r>')
        return f'<w:document xmlns:w="{W}"><w:body><w:p>{"".join(items)}</w:p><w:sectPr/></w:body></w:document>'

    return package_bytes(body(False)), package_bytes(body(True))


def scale_rows():
    """compare() time as one dimension grows: runs of one paragraph with one
    changed run (the pairing of retained and revised runs), and paragraphs
    of a body where every paragraph changed (one region over the whole body:
    the word diff of the whole text)."""
    global PARAGRAPHS
    print("== one changed run in a paragraph of N runs")
    for runs in (10_000, 20_000, 40_000, 80_000):
        a, b = many_runs_pair(runs)
        if runs == 10_000:
            check(
                core.compare(core.Package(a), core.Package(b), "Bench", DATE),
                core.Package(a),
                core.Package(b),
            )
        elapsed = best(lambda: core.compare(core.Package(a), core.Package(b), "Bench", DATE))
        print(f"   {runs:6d} runs: {elapsed * 1000:7.0f} ms")
    print("== one word of every paragraph changed, N paragraphs of 33 words")
    probe = diff_probe()
    kept = PARAGRAPHS
    try:
        for paragraphs in (2_000, 8_000, 32_000):
            PARAGRAPHS = paragraphs
            a, b = generated_pair(every_paragraph=True)
            original, revised = core.Package(a), core.Package(b)
            original.xml(original.main_part)
            revised.xml(revised.main_part)
            start = time.perf_counter()
            core.compare(original, revised, "Bench", DATE)
            elapsed = time.perf_counter() - start
            line = f"   {paragraphs:6d} paragraphs: {elapsed * 1000:7.0f} ms"
            if probe:
                old, new = text(original), text(revised)
                start = time.perf_counter()
                probe.opcodes(old, new)
                diff = time.perf_counter() - start
                line += (
                    f" (word diff of the whole texts {diff * 1000:.0f} ms, {diff / elapsed:.0%})"
                )
            print(line)
    finally:
        PARAGRAPHS = kept


def diff_probe():
    for module in ("_compare_probe", "quorvel._compare_probe"):
        try:
            return importlib.import_module(module)
        except ImportError:
            continue
    return None


def xml_size(data: bytes) -> int:
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return sum(i.file_size for i in z.infolist() if i.filename.endswith(".xml"))


PEAK = """
import sys
sys.path[:0] = {path!r}
import quorvel._core as core
a = open({a!r}, "rb").read(); b = open({b!r}, "rb").read()
o, r = core.Package(a), core.Package(b)
o.xml(o.main_part); r.xml(r.main_part)
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
open("/proc/self/clear_refs", "w").write("5")  # resets the peak to the present size
before = status("VmRSS:")
core.compare(o, r, "Bench", "2024-01-01T00:00:00Z")
print(status("VmHWM:") - before)
"""


def peak_kib(a: bytes, b: bytes, tmp: Path) -> int:
    (tmp / "a.docx").write_bytes(a)
    (tmp / "b.docx").write_bytes(b)
    script = PEAK.format(path=sys.path, a=str(tmp / "a.docx"), b=str(tmp / "b.docx"))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, check=True, text=True)
    return int(out.stdout.strip())


def redlines():
    try:
        engines = importlib.import_module("python_redlines.engines")
        return engines.DocxodusEngine()
    except Exception as error:
        return error


def peer_result(engine, a: bytes, b: bytes):
    if isinstance(engine, Exception):
        return None, f"not available ({type(engine).__name__}: {engine})"
    try:
        start = time.perf_counter()
        output = engine.run_redline("Bench", a, b)
        elapsed = time.perf_counter() - start
    except Exception as error:
        return None, f"engine does not run here ({type(error).__name__}: {str(error)[:120]})"
    data = output[0] if isinstance(output, tuple) else output
    try:
        check(core.Package(data), core.Package(a), core.Package(b))
        verdict = "passes the four oracles"
    except AssertionError:
        verdict = "fails the text oracles"
    except Exception as error:
        verdict = f"cannot be checked ({type(error).__name__}: {str(error)[:80]})"
    return elapsed, verdict


def report(name: str, a: bytes, b: bytes, engine, tmp: Path):
    original, revised = core.Package(a), core.Package(b)
    result = core.compare(original, revised, "Bench", DATE)
    check(result, original, revised)
    ours = best(lambda: core.compare(core.Package(a), core.Package(b), "Bench", DATE))
    size = xml_size(a) + xml_size(b)
    peak = peak_kib(a, b, tmp) * 1024
    print(f"== {name}: {len(text(original)):,} characters, XML of both {size / 1e6:.1f} MB")
    print(f"   quorvel compare: {ours * 1000:.0f} ms")
    print(
        f"   peak memory of one comparison (over the opened packages): "
        f"{peak / 1e6:.1f} MB = {peak / size:.2f} x the XML"
    )
    probe = diff_probe()
    if probe:
        old, new = text(original), text(revised)
        diff = best(lambda: probe.opcodes(old, new))
        print(
            f"   word diff of the whole texts: {diff * 1000:.0f} ms ({diff / ours:.0%} of compare)"
        )
    elapsed, verdict = peer_result(engine, a, b)
    if elapsed is None:
        print(f"   python-redlines: {verdict}")
    else:
        print(
            f"   python-redlines: {elapsed * 1000:.0f} ms ({elapsed / ours:.1f}x quorvel), "
            f"result {verdict}"
        )


def largest_comparable() -> tuple[str, bytes] | None:
    found = []
    for path in sorted(CORPUS.glob("*.docx")):
        data = path.read_bytes()
        try:
            package = core.Package(data)
            core.compare(package, package, "Bench", DATE)
        except (ValueError, NotImplementedError):
            continue
        found.append((xml_size(data), path.name, data))
    if not found:
        return None
    _, name, data = max(found)
    return name, data


def property_seeds(seeds: int):
    counts = {"compared": 0, "refused": 0}
    refusals: dict[str, int] = {}
    for path in sorted(FEATURES.glob("*.docx")):
        data = path.read_bytes()
        try:
            package = core.Package(data)
            core.compare(package, package, "Bench", DATE)
        except (ValueError, NotImplementedError):
            continue
        for seed in range(seeds):
            revised, _ = edited(data, 1000 + seed, 6)
            original = core.Package(data)
            try:
                result = core.compare(original, revised, "Bench", DATE)
            except NotImplementedError as refusal:
                counts["refused"] += 1
                refusals[refusal.args[0]] = refusals.get(refusal.args[0], 0) + 1
                continue
            check(result, original, revised)
            counts["compared"] += 1
    print(
        f"== random edits: {counts['compared']} compared and passed the oracles, "
        f"{counts['refused']} refused"
    )
    for message, count in sorted(refusals.items(), key=lambda x: -x[1]):
        print(f"   {count:5d} {message}")


def main():
    import tempfile

    seeds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    engine = redlines()
    with tempfile.TemporaryDirectory() as tmp:
        a, b = generated_pair()
        report("generated 100-page document, 5% of words changed", a, b, engine, Path(tmp))
        a, b = generated_pair(every_paragraph=True)
        report("the same with one word of every paragraph changed", a, b, engine, Path(tmp))
        largest = largest_comparable()
        if largest:
            name, data = largest
            report(f"{name} against itself", data, data, engine, Path(tmp))
            # Random word edits until one set of them compares (a changed
            # paragraph holding a drawing is refused).
            for seed in range(20):
                kinds = ["substitute", "insert", "delete", "bold"]
                revised, done = edited(data, seed, 20, kinds)
                try:
                    core.compare(core.Package(data), revised, "Bench", DATE)
                except NotImplementedError:
                    continue
                label = f"{name} with {len(done)} random edits"
                report(label, data, revised.bytes(), engine, Path(tmp))
                break
    scale_rows()
    property_seeds(seeds)


if __name__ == "__main__":
    main()
