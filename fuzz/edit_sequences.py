"""The random edit-sequence tester of the suite (tests/edit_sequences.py)
run over many seeds for a while, with the view check switched on through
QUORVEL_CHECK_VIEWS: counts of sequences and steps by outcome (each kind of
step done, refused with each message), the divergences and faults by the
step and check where they showed, each with the seeds to replay, and for
each of those the smallest case found among small documents with few steps.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P fuzz/edit_sequences.py [minutes] [first seed]
Replay one seed: PYTHONPATH=build/<dir> .venv/bin/python -P tests/edit_sequences.py SEED
"""

from __future__ import annotations

import os

os.environ.setdefault("QUORVEL_CHECK_VIEWS", "1")  # read once, at the first projection

import sys
import time
from collections import Counter, defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from edit_sequences import report, run

SHRINK_SECONDS = 10  # per class of failure
SHRINK_SEEDS = 20_000


def smallest(where, first):
    """The smallest failing case of the same class among small documents
    with few steps: (steps, document size) as low as found in the time."""
    best = None
    deadline = time.monotonic() + SHRINK_SECONDS
    for steps in (1, 2, 3, 5, 8):
        for seed in range(first, first + SHRINK_SEEDS):
            if time.monotonic() > deadline:
                return best
            out = run(seed, small=True, steps=steps)
            if out.kind != "ok" and out.where == where:
                size = (out.steps, len(out.body))
                if best is None or size < (best.steps, len(best.body)):
                    best = out
        if best is not None:
            return best
    return best


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    first = seed
    outcomes: Counter = Counter()
    steps: Counter = Counter()
    failures: dict[str, list[int]] = defaultdict(list)
    deadline = time.monotonic() + minutes * 60
    while time.monotonic() < deadline:
        out = run(seed)
        outcomes[out.kind] += 1
        steps.update(out.counts)
        if out.kind != "ok":
            failures[f"{out.kind} in {out.where}"].append(seed)
        seed += 1
    total = sum(outcomes.values())
    print(f"== {total} sequences (seeds {first}..{seed - 1}), {sum(steps.values())} steps")
    print(f"   in {minutes:g} minutes, view check {os.environ['QUORVEL_CHECK_VIEWS']}")
    for kind, count in outcomes.most_common():
        print(f"   {count:8d} {kind}")
    print("== steps by outcome")
    for what, count in sorted(steps.items(), key=lambda x: (-x[1], x[0])):
        print(f"   {count:8d} {what}")
    print(f"== {sum(len(s) for s in failures.values())} divergences and faults")
    for where, seeds in sorted(failures.items(), key=lambda x: -len(x[1])):
        print(f"   {len(seeds):8d} {where}; seeds {seeds[:10]}")
    for where in failures:
        print(f"\n== smallest case of: {where}")
        best = smallest(where.split(" in ", 1)[1], first)
        print(report(best) if best else "   none among small documents")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
