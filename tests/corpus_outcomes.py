"""Pinned outcomes of the corpus sweeps. Where a sweep cannot run to its end
on a document (the package is refused, a call refuses, or the check does not
apply to it), the test asks `stopped(sweep, path, outcome)`, which passes
only when corpus_outcomes.json pins exactly that outcome for the document;
a document that runs to the end calls `completed(sweep, path)`, which passes
only when nothing is pinned for it. So a new refusal, a changed message and
a refusal that went away all fail instead of turning into skips. Sweeps
written as one check per document use the `pinned` decorator and raise
`Stop(outcome)` where they cannot go on.

Outcomes are "<exception type>: <message>" for refusals and a short phrase
for checks that do not apply. After a deliberate change, regenerate the
table by running the sweeps with QUORVEL_PIN_CORPUS=1 (only the documents
that run are rewritten) and review its diff:

    QUORVEL_PIN_CORPUS=1 scripts/test.sh -m corpus
"""

from __future__ import annotations

import functools
import json
import os
from pathlib import Path

TABLE = Path(__file__).resolve().with_suffix(".json")
RECORDING = os.environ.get("QUORVEL_PIN_CORPUS") == "1"
_pinned: dict[str, dict[str, str]] = json.loads(TABLE.read_text()) if TABLE.exists() else {}
# (sweep, document) -> outcome or None, of this run, when recording.
_seen: dict[tuple[str, str], str | None] = {}


def document(path) -> str:
    """A document's key: its corpus folder and file name."""
    path = Path(path)
    return f"{path.parent.name}/{path.name}"


def refusal(error: BaseException) -> str:
    return f"{type(error).__name__}: {error}"


def stopped(sweep: str, path, outcome: str) -> None:
    """The sweep stops on `path` with `outcome`: passes when pinned so."""
    key = document(path)
    if RECORDING:
        _seen[(sweep, key)] = outcome
        return
    assert _pinned.get(sweep, {}).get(key) == outcome, (
        f"{key}: {outcome!r} is not the pinned outcome of {sweep}"
    )


def completed(sweep: str, path) -> None:
    """The sweep ran to its end on `path`: passes when nothing is pinned."""
    key = document(path)
    if RECORDING:
        _seen[(sweep, key)] = None
        return
    pinned = _pinned.get(sweep, {}).get(key)
    assert pinned is None, f"{key}: pinned to stop in {sweep} with {pinned!r}, but ran to its end"


class Stop(Exception):
    """Raised inside a `pinned` sweep: it cannot go on with this document,
    for the reason given (an outcome)."""


def pinned(sweep: str):
    """Decorates a sweep test taking `path`: a Stop it raises must be the
    pinned outcome of the document, and a run to the end must have none."""

    def wrap(check):
        @functools.wraps(check)
        def run(path):
            try:
                check(path)
            except Stop as stop:
                stopped(sweep, path, str(stop))
            else:
                completed(sweep, path)

        return run

    return wrap


def write() -> None:
    """Merges this run's outcomes into the table (conftest calls it when a
    recording session ends)."""
    if not RECORDING or not _seen:
        return
    table = {sweep: dict(entries) for sweep, entries in _pinned.items()}
    for (sweep, key), outcome in _seen.items():
        entries = table.setdefault(sweep, {})
        if outcome is None:
            entries.pop(key, None)
        else:
            entries[key] = outcome
    table = {sweep: dict(sorted(e.items())) for sweep, e in sorted(table.items()) if e}
    TABLE.write_text(json.dumps(table, indent=1, ensure_ascii=False) + "\n")
