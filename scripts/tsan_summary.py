"""Counts the ThreadSanitizer reports in the log files of one run (the files
that TSAN_OPTIONS=log_path=FOLDER/report writes, one per process) and shows
each distinct report once, by its kind and the first frames of its first two
stacks that lie in this repository's sources.

    python scripts/tsan_summary.py [--count] FOLDER [FOLDER...]

Prints one line per kind with its count ("data race 3"), then the distinct
reports (--count: only the total, with the counts by kind); exits 1 when
there is any report."""

from __future__ import annotations

import collections
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# A report opens with a WARNING line; a crash or a failure of the runtime
# itself with an ERROR or FATAL one, which counts too.
WARNING = re.compile(r"^(?:WARNING|ERROR|FATAL): ThreadSanitizer:? (.*?)(?: \(pid=\d+\))?$")
FRAME = re.compile(r"^\s+#\d+ (.*?) (\S+?):(\d+)(?::\d+)? \(")
OWN = str(ROOT / "src") + "/"


def reports(text):
    """Yields (kind, [stack lines]) for each report in one log."""
    kind, lines = None, []
    for line in text.splitlines():
        found = WARNING.match(line)
        if found:
            if kind:
                yield kind, lines
            kind, lines = found.group(1), []
        elif kind and line.startswith("SUMMARY: ThreadSanitizer"):
            yield kind, lines
            kind, lines = None, []
        elif kind:
            lines.append(line)
    if kind:
        yield kind, lines


def signature(lines, depth=3):
    """The first `depth` frames in our sources of each stack of a report,
    with the line that heads the stack."""
    stacks, heading, frames = [], None, []
    for line in lines + [""]:
        frame = FRAME.match(line)
        if frame:
            function, path, number = frame.groups()
            if path.startswith(OWN) and len(frames) < depth:
                frames.append(f"{path[len(str(ROOT)) + 1 :]}:{number} {short(function)}")
            continue
        if frames or heading:
            stacks.append((heading or "", tuple(frames)))
            frames = []
        heading = re.sub(r"\b(main thread|thread T\d+)\b", "thread _", line.strip())
        heading = re.sub(r"\b(M\d+|T\d+|0x[0-9a-f]+)\b", "_", heading) or None
    # The first two stacks tell a report apart: the two accesses of a race,
    # the two acquisitions of one edge of a lock cycle.
    return tuple(s for s in stacks if s[1])[:2]


def short(function):
    """A function name without its template and parameter lists."""
    depth, out = 0, []
    for c in function:
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out).strip() or function[:60]


def main(arguments):
    brief = arguments[:1] == ["--count"]
    folders = arguments[1:] if brief else arguments
    counts = collections.Counter()
    distinct = collections.Counter()
    for folder in folders:
        for log in sorted(Path(folder).glob("*")):
            for kind, lines in reports(log.read_text(errors="replace")):
                counts[kind] += 1
                distinct[(kind, signature(lines))] += 1
    total = sum(counts.values())
    if brief:
        kinds = ", ".join(f"{kind} {n}" for kind, n in sorted(counts.items()))
        print(f"{total} reports" + (f" ({kinds})" if kinds else ""))
        return 1 if total else 0
    for kind, n in sorted(counts.items()):
        print(f"ThreadSanitizer: {kind} {n}")
    print(f"ThreadSanitizer reports: {total} ({len(distinct)} distinct)")
    for (kind, stacks), n in distinct.most_common():
        print(f"\n{n} x {kind}")
        for heading, frames in stacks:
            print(f"  {heading}")
            for frame in frames:
                print(f"      {frame}")
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
