"""The random-document property test of compare() (tests/compare_random.py)
run over many seeds for a while: counts by outcome (compared and passed the
four oracles, refused with each of the comparison's own messages, fault) and
the seeds of the faults, to replay with tests/compare_random.outcome.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/fuzz_compare.py [minutes] [first seed]
"""

from __future__ import annotations

import sys
import time
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

from compare_random import outcome  # noqa: E402


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    first = seed
    counts: Counter = Counter()
    faults: list[tuple[int, str]] = []
    deadline = time.monotonic() + minutes * 60
    while time.monotonic() < deadline:
        kind, what = outcome(seed)
        counts[(kind, what)] += 1
        if kind == "fault":
            faults.append((seed, what))
        seed += 1
    total = sum(counts.values())
    print(f"== {total} cases (seeds {first}..{seed - 1}) in {minutes:g} minutes")
    for (kind, what), count in sorted(counts.items(), key=lambda x: -x[1]):
        print(f"   {count:8d} {kind}{': ' + what if what else ''}")
    print(f"   {len(faults)} faults" + (f", first seeds: {faults[:20]}" if faults else ""))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
