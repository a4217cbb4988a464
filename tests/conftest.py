"""Makes the helper modules of this folder (zipcraft, minidocx) importable under
pytest's importlib import mode, and marks the sweeps over the corpora of data/
(every test of a test_*_corpus.py module, every test named for the corpus)
with `corpus`, so that a pass can leave them out with -m "not corpus" (CI's
run under the sanitizers does: the plain pass covers them)."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))


def pytest_configure(config):
    config.addinivalue_line("markers", "corpus: sweeps over the documents of the corpora")


def pytest_collection_modifyitems(items):
    for item in items:
        if item.path.name.endswith("_corpus.py") or "corpus" in getattr(item, "originalname", ""):
            item.add_marker(pytest.mark.corpus)


def pytest_sessionfinish(session):
    import corpus_outcomes

    corpus_outcomes.write()
