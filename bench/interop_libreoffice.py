"""LibreOffice as a second reader of compare()'s output.

Pairs of documents: feature-corpus documents that compare accepts against
themselves, one of each kind of feature, edited at random (words
substituted, inserted and deleted, paragraphs split and joined, bold
toggled; tests/compare_edits.py), and documents of the property test's
generator whose text changed (tests/compare_random.py). Each pair is
compared and the three files are handed to LibreOffice, which must open the
result, see tracked changes, and give after accept-all the text it reads
from the revised file and after reject-all the text it reads from the
original file. An input that LibreOffice cannot read by itself is reported
and not counted.

LibreOffice (Debian packages libreoffice-writer-nogui and python3-uno) runs
headless with a private profile, driven over a local pipe by a helper under
the system Python, which has the uno module; this script starts the helper,
the helper starts and stops LibreOffice (again after it stops on an input).
It is not a suite test: with start-up and the restarts it takes about half a
minute, and CI has no LibreOffice.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/interop_libreoffice.py [count] [--no-fields]
"""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import quorvel._core as core

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import compare_random  # noqa: E402
from compare_edits import edited  # noqa: E402
from compare_oracles import DATE, text  # noqa: E402

FEATURES = ROOT / "data" / "corpus-features"
SYSTEM_PYTHON = "/usr/bin/python3"


def available() -> bool:
    if not shutil.which("soffice") or not Path(SYSTEM_PYTHON).exists():
        return False
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import uno"], capture_output=True, check=False)
    return probe.returncode == 0


HELPER = r"""
import json, os, subprocess, sys, time, uuid
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

def prop(name, value):
    p = PropertyValue(); p.Name = name; p.Value = value; return p

profile, jobs = sys.argv[1], json.load(sys.stdin)
office = desktop = dispatcher = None

def start():
    # Starts LibreOffice on a fresh pipe and connects to it.
    global office, desktop, dispatcher
    pipe = "quorvel" + uuid.uuid4().hex
    office = subprocess.Popen(["soffice", "--headless", "--invisible", "--nologo", "--norestore",
        "--nodefault", "-env:UserInstallation=file://" + profile,
        "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            context = resolver.resolve(
                "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            time.sleep(0.1)
    else:
        kill(); sys.exit("LibreOffice did not start")
    manager = context.ServiceManager
    desktop = manager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    dispatcher = manager.createInstanceWithContext("com.sun.star.frame.DispatchHelper", context)

def kill():
    # The launcher and the office process it started share the session
    # started for them.
    try:
        os.killpg(office.pid, 9)
    except ProcessLookupError:
        pass
    office.wait()

def stop():
    try:
        desktop.terminate()
    except Exception:
        pass
    try:
        office.wait(timeout=30)
    except subprocess.TimeoutExpired:
        kill()

def alive():
    try:
        desktop.getFrames()
        return True
    except Exception:
        return False

def load(path):
    return desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0,
                                        (prop("Hidden", True), prop("ReadOnly", False)))

def text_of(container):
    out = []
    e = container.createEnumeration()
    while e.hasMoreElements():
        block = e.nextElement()
        if block.supportsService("com.sun.star.text.TextTable"):
            for name in block.getCellNames():
                out.append(text_of(block.getCellByName(name).getText()))
        else:
            out.append(block.getString())
    return "\n".join(out)

def redlines(doc):
    count, e = 0, doc.getRedlines().createEnumeration()
    while e.hasMoreElements():
        e.nextElement(); count += 1
    return count

def after(path, command):
    doc = load(path)
    dispatcher.executeDispatch(doc.getCurrentController().getFrame(), command, "", 0, ())
    left, text = redlines(doc), text_of(doc.getText())
    doc.close(True)
    return left, text

step = ""

def check(job):
    global step
    plain = {}
    for side in ("original", "revised"):
        step = "reading the " + side
        doc = load(job[side]); plain[side] = text_of(doc.getText()); doc.close(True)
    step = "reading the comparison"
    doc = load(job["result"]); seen = redlines(doc); doc.close(True)
    step = "accepting all"
    accepted = after(job["result"], ".uno:AcceptAllTrackedChanges")
    step = "rejecting all"
    rejected = after(job["result"], ".uno:RejectAllTrackedChanges")
    return {"name": job["name"], "redlines": seen,
        "accept": accepted[1] == plain["revised"], "reject": rejected[1] == plain["original"],
        "left": accepted[0] + rejected[0],
        "texts": [plain["revised"], accepted[1], plain["original"], rejected[1]]}

results = []
start()
for job in jobs:
    # LibreOffice itself sometimes stops; a job is retried once in a fresh one.
    for attempt in range(2):
        try:
            results.append(check(job))
            break
        except Exception as error:
            stopped = not alive()
            if stopped:
                kill()
                start()
            if not stopped or attempt == 1:
                results.append({"name": job["name"], "stopped": stopped,
                                "error": step + ": " + repr(error)[:200]})
                break
stop()
json.dump(results, sys.stdout)
"""


def tracked(result) -> bool:
    xml = result.xml(result.main_part)
    return bool(core.revision_ids(core.NativeStory(xml, xml.root)))


def corpus_pairs(count: int):
    """Up to `count` (name, original, revised, result) of edited feature
    documents, one per kind of feature."""
    kinds = ["substitute", "insert", "delete", "split", "join", "bold"]
    families = set()
    for path in sorted(FEATURES.glob("*.docx")):
        family = path.stem.split("--")[0]
        if family in families:
            continue
        data = path.read_bytes()
        try:
            package = core.Package(data)
            core.compare(package, package, "Ann", DATE)
        except (ValueError, NotImplementedError):
            continue
        for seed in range(5):
            revised, done = edited(data, seed, 6, kinds)
            original = core.Package(data)
            try:
                result = core.compare(original, revised, "Ann", DATE)
            except NotImplementedError:
                continue
            if not tracked(result):
                continue
            yield path.stem, data, revised.bytes(), result.bytes()
            families.add(family)
            count -= 1
            break
        if count == 0:
            return


def generated_pairs(count: int):
    seed = 0
    while count:
        seed += 1
        if compare_random.outcome(seed)[0] != "compared":
            continue
        a, b, _ = compare_random.case(seed)
        original, revised = compare_random.package(a), compare_random.package(b)
        if text(original) == text(revised):
            continue
        result = core.compare(original, revised, "Ann", DATE)
        if not tracked(result):
            continue
        yield f"generated seed {seed}", original.bytes(), revised.bytes(), result.bytes()
        count -= 1


def read(pairs, tmp: Path) -> list[dict]:
    """LibreOffice's findings on each pair: the number of tracked changes it
    sees in the result ("redlines"), whether accept-all gives the revised
    text ("accept") and reject-all the original text ("reject"), the tracked
    changes left after either ("left"), and the four texts; or "error"."""
    jobs = []
    for i, (name, a, b, result) in enumerate(pairs):
        job = {"name": name}
        for side, data in (("original", a), ("revised", b), ("result", result)):
            job[side] = str(tmp / f"{i}-{side}.docx")
            Path(job[side]).write_bytes(data)
        jobs.append(job)
    done = subprocess.run(
        [SYSTEM_PYTHON, "-c", HELPER, str(tmp / "profile")],
        input=json.dumps(jobs),
        capture_output=True,
        text=True,
        check=False,
        timeout=600,
    )
    if done.returncode != 0:
        raise RuntimeError(done.stderr[-2000:])
    return json.loads(done.stdout)


def passed(finding: dict) -> bool:
    return (
        "error" not in finding
        and finding["redlines"] > 0
        and finding["accept"]
        and finding["reject"]
        and finding["left"] == 0
    )


def fields(data: bytes) -> bool:
    package = core.Package(data)
    xml = package.xml(package.main_part).bytes()
    return b"fldChar" in xml or b"fldSimple" in xml


def main():
    if not available():
        print("LibreOffice (soffice and python3-uno for /usr/bin/python3) is not installed")
        return 1
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    count = int(args[0]) if args else 12
    with_fields = "--no-fields" not in sys.argv
    pairs = [pair for pair in corpus_pairs(count + 6) if with_fields or not fields(pair[1])][
        :count
    ] + list(generated_pairs(max(4, count // 3)))
    start = time.perf_counter()
    with tempfile.TemporaryDirectory() as tmp:
        findings = read(pairs, Path(tmp))
    elapsed = time.perf_counter() - start
    good = unreadable = 0
    for r in findings:
        if "error" in r:
            own = not r["error"].startswith("reading the original") and not r["error"].startswith(
                "reading the revised"
            )
            unreadable += not own
            label = "FAIL" if own else "n/a "
            print(
                f"   {label} {r['name']}: {'LibreOffice stopped ' if r['stopped'] else ''}{r['error']}"
            )
            continue
        good += passed(r)
        print(
            f"   {'ok  ' if passed(r) else 'FAIL'} {r['name']}: {r['redlines']} tracked changes, "
            f"accept-all {'=' if r['accept'] else '!='} revised, "
            f"reject-all {'=' if r['reject'] else '!='} original"
        )
        if not passed(r):
            for label, t in zip(
                ["revised", "accepted", "original", "rejected"], r["texts"], strict=True
            ):
                print(f"        {label}: {t[:300]!r}")
    print(
        f"== LibreOffice: {good} of {len(findings) - unreadable} comparisons pass, "
        f"{unreadable} inputs it cannot read itself ({elapsed:.1f} s with start-up)"
    )
    return 0 if good == len(findings) - unreadable else 1


if __name__ == "__main__":
    sys.exit(main())
