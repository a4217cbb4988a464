"""Namespace constants and small helpers shared by the test modules."""

import importlib
import importlib.util
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from quorvel._core import Xml

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
XML_NS = "http://www.w3.org/XML/1998/namespace"
XMLNS_NS = "http://www.w3.org/2000/xmlns/"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"

# Relationship types: REL and STRICT_REL are the prefixes of the transitional
# and strict forms.
REL = R + "/"
STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships/"
OFFICE = REL + "officeDocument"
STRICT_OFFICE = STRICT_REL + "officeDocument"
IMAGE = REL + "image"

MAIN_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"

# Messages several areas share.
STALE_NODE = "XML node or document is no longer live"
SIGNED_PACKAGE = "Signed packages are read-only; only unchanged pass-through saving is supported"

# The data the repository carries (data/README.md): the two corpora of real
# documents, and the vocabulary the build reads unless QUORVEL_VOCABULARY_DIR
# names another copy.
DATA = Path(__file__).resolve().parents[1] / "data"
CORPUS = DATA / "corpus"
FEATURES = DATA / "corpus-features"
VOCABULARY = Path(os.environ.get("QUORVEL_VOCABULARY_DIR") or DATA / "vocabulary")

# Prefixes for naming elements of small test trees, with `NS` declaring them.
PREFIXES = {W: "w", MC: "mc", "urn:x": "x"}
NS = f'xmlns:w="{W}" xmlns:mc="{MC}" xmlns:x="urn:x"'


def rel(id, type, target, mode=None):
    """One Relationship element; `mode` None leaves TargetMode out."""
    extra = f' TargetMode="{mode}"' if mode is not None else ""
    return f'<Relationship Id="{id}" Type="{type}" Target="{target}"{extra}/>'


def rels(*records):
    """A relationship part holding the given Relationship elements."""
    return f'<Relationships xmlns="{RELS_NS}">{"".join(records)}</Relationships>'.encode()


def lexical(xml, node):
    """An element's name as prefix:local through PREFIXES (local alone for
    other namespaces)."""
    uri, local = xml.qname(node)
    return f"{PREFIXES[uri]}:{local}" if uri in PREFIXES else local


def find(xml, qname):
    """Ids of the elements named `qname` (see lexical), in document order."""
    return [i for i in xml.element_ids() if lexical(xml, i) == qname]


def error(kind, call, *args):
    """The message of the `kind` exception that call(*args) raises."""
    with pytest.raises(kind) as caught:
        call(*args)
    return caught.value.args[0]


# How long the threads (or the child process) of a test may all go without
# progress before the test calls it a deadlock. Load and the sanitizer builds
# make every round slower, which only makes the wait longer: no single round
# of these tests comes near this.
STALL_SECONDS = 180


def processor_ticks(pid, tid=None):
    """The processor time a process and its waited-for children (or one of its
    threads) have used, in clock ticks (/proc/PID[/task/TID]/stat: utime,
    stime, cutime, cstime); None once it is gone."""
    path = f"/proc/{pid}/task/{tid}/stat" if tid is not None else f"/proc/{pid}/stat"
    try:
        stat = Path(path).read_text()
    except OSError:  # gone already
        return None
    fields = stat[stat.rindex(")") + 2 :].split()
    return sum(int(field) for field in fields[11:15])


def run_threads(*workers, stall=STALL_SECONDS):
    """Runs each `worker(step)` in a thread of its own until every one has
    returned; a worker calls `step()` after each round of its work. There is no
    deadline: the wait lasts while any thread still advances, by a round done
    or by processor time used, and fails (a deadlock, or a lock never released)
    only when the threads still running have done neither for `stall` seconds:
    blocked on a lock, a thread uses no processor time, while a slow one does.
    Returns what the workers raised."""
    steps = [0] * len(workers)
    native = [None] * len(workers)
    errors = []

    def run(index, worker):
        native[index] = threading.get_native_id()

        def step():
            steps[index] += 1

        try:
            worker(step)
        except Exception as caught:  # the caller checks them
            errors.append(caught)

    threads = [
        threading.Thread(target=run, args=(index, worker), daemon=True)
        for index, worker in enumerate(workers)
    ]
    for thread in threads:
        thread.start()
    pid = os.getpid()
    seen, since = None, time.monotonic()
    while running := [thread for thread in threads if thread.is_alive()]:
        running[0].join(timeout=1)  # a poll; what decides is progress
        progress = (list(steps), [processor_ticks(pid, tid) for tid in native])
        if progress != seen:
            seen, since = progress, time.monotonic()
        elif time.monotonic() - since > stall:
            pytest.fail(
                f"no thread advanced or used the processor for {stall} s; "
                f"rounds done per thread: {steps}"
            )
    return errors


def run_process(args, *, input=None, check=False, stall=STALL_SECONDS, **options):
    """subprocess.run(args, capture_output=True, ...) without a deadline: waits
    for the child as long as it keeps using the processor, and fails (a hung
    child) only when it has used none for `stall` seconds."""
    stdin = subprocess.PIPE if input is not None else None
    with subprocess.Popen(
        args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options
    ) as child:
        seen, since = None, time.monotonic()
        while True:
            try:
                out, err = child.communicate(input, timeout=1)
                break
            except subprocess.TimeoutExpired:
                input = None  # sent on the first call; a later call may not repeat it
            ticks = processor_ticks(child.pid)
            if ticks != seen:
                seen, since = ticks, time.monotonic()
            elif time.monotonic() - since > stall:
                child.kill()
                child.communicate()
                pytest.fail(f"the child process used no processor time for {stall} s: {args}")
    done = subprocess.CompletedProcess(args, child.returncode, out, err)
    if check:
        done.check_returncode()
    return done


def progress_during(call, prepare=None):
    """How far another Python thread counts while `call()` runs (or
    `call(prepare())`, with `prepare` run outside the count), on the first of
    a few attempts where it moves at all. Forced thread switches are put off
    (a long switch interval), so the counter can move only while the call has
    released the interpreter lock: it stays at 0 for a call that keeps it."""
    progress = 0
    stop = False

    def count():
        nonlocal progress
        while not stop:
            progress += 1
            time.sleep(0)  # hands the lock back at once when the main thread wants it

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    worker = threading.Thread(target=count)
    moved = 0
    try:
        worker.start()
        for _ in range(10):
            arguments = () if prepare is None else (prepare(),)
            before = progress
            call(*arguments)
            moved = progress - before
            if moved:
                break
    finally:
        stop = True
        worker.join()
        sys.setswitchinterval(interval)
    return moved


def unchanged(xml, call, error, message):
    """`call()` raises `error` matching `message` and leaves the tree's bytes
    and revision as they were."""
    before, revision = xml.bytes(), xml.revision
    with pytest.raises(error, match=message):
        call()
    assert xml.bytes() == before and xml.revision == revision


def load_script(path):
    """The Python file at `path` (a script or build tool of the repository)
    as a module."""
    spec = importlib.util.spec_from_file_location(Path(path).stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def probe_module(area, what=None):
    """The `area` test probe module: at the top of a CMake build tree, or
    installed as quorvel._<area>_probe (QUORVEL_TEST_PROBE=ON); skips the
    calling test, or at import its whole module, when neither exists."""
    for name in (f"_{area}_probe", f"quorvel._{area}_probe"):
        try:
            return importlib.import_module(name)
        except ImportError:
            continue
    pytest.skip(f"{what or area} test probe not built", allow_module_level=True)


# Node slots one tree may allocate ("XML exceeds the one-million
# allocated-node limit").
NODE_LIMIT = 1_000_000


def node_count(xml):
    """The slots a freshly built tree holds: one per node, from the top level
    down (elements, texts, comments, processing instructions)."""
    count, pending = 0, list(xml.document_children())
    while pending:
        node = pending.pop()
        count += 1
        if xml.is_element(node):
            pending.extend(xml.children(node))
    return count


def padding(xml, free):
    """Empty comments that, added to `xml`, leave exactly `free` slots."""
    return b"<!---->" * (NODE_LIMIT - node_count(xml) - free)


def filled(data, free):
    """The tree of `data` followed by top-level comments that leave exactly
    `free` node slots."""
    return Xml(data + padding(Xml(data), free))
