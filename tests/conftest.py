"""Makes the helper modules of this folder (zipcraft, minidocx) importable under
pytest's importlib import mode, and marks the sweeps over the corpora of data/
(every test of a test_*_corpus.py module, every test named for the corpus)
with `corpus`, so that a pass can leave them out with -m "not corpus" (CI's
run under the sanitizers does: the plain pass covers them).

The tests that start threads are marked `threads`: scripts/tsan.sh runs them
under ThreadSanitizer with -m threads. A test is marked when its code (or a
script text it names) uses threading or the helpers that start threads; a
test that starts a thread without the mark fails, so the selection cannot
silently lose one."""

import sys
import threading
import types
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

# Names whose use in a test's code means that the test starts threads.
THREAD_NAMES = {"threading", "Thread", "ThreadPoolExecutor", "progress_during", "run_threads"}


def pytest_configure(config):
    config.addinivalue_line("markers", "corpus: sweeps over the documents of the corpora")
    config.addinivalue_line("markers", "threads: starts threads (scripts/tsan.sh runs these)")


def starts_threads(function) -> bool:
    """Whether the code of `function`, its nested functions, or a module-level
    script text it names uses threads."""
    code = getattr(function, "__code__", None)
    names = vars(sys.modules.get(function.__module__, types.ModuleType("none")))
    pending = [code] if code else []
    while pending:
        code = pending.pop()
        for name in code.co_names:
            value = names.get(name)
            if name in THREAD_NAMES or (isinstance(value, str) and "threading" in value):
                return True
        pending += [c for c in code.co_consts if isinstance(c, types.CodeType)]
    return False


def pytest_collection_modifyitems(items):
    for item in items:
        if item.path.name.endswith("_corpus.py") or "corpus" in getattr(item, "originalname", ""):
            item.add_marker(pytest.mark.corpus)
        if starts_threads(getattr(item, "obj", None)):
            item.add_marker(pytest.mark.threads)


_thread_starts = []
_start = threading.Thread.start
_TESTS = str(Path(__file__).resolve().parent)


def _counted_start(self):
    # Threads that the tests' own code starts; a tool a test calls (mypy)
    # may start its own, which touch nothing of the module.
    if sys._getframe(1).f_code.co_filename.startswith(_TESTS):
        _thread_starts.append(self.name)
    _start(self)


threading.Thread.start = _counted_start


@pytest.fixture(autouse=True)
def _threads_are_marked(request):
    """Fails a test whose code starts a thread but is not marked `threads`."""
    del _thread_starts[:]
    yield
    if _thread_starts and request.node.get_closest_marker("threads") is None:
        pytest.fail("starts threads but is not marked: add @pytest.mark.threads", pytrace=False)


def pytest_sessionfinish(session):
    import corpus_outcomes

    corpus_outcomes.write()
