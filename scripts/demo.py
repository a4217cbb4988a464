"""A short tour of quorvel._core on a real DOCX document: the text of its
body, a find and replace, a tracked replacement, a comment, a validation
summary and a comparison of the original with the edited copy. The edited
copy and the comparison are saved as .docx files in a new temporary folder,
for a person to open.

Usage: demo.py [path.docx]. Without a path it takes a document of the
repository's corpus (data/corpus).
"""

import collections
import json
import re
import sys
import tempfile
from pathlib import Path

import quorvel._core as core

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
AUTHOR = "quorvel demo"
DATE = "2026-01-01T00:00:00Z"


def load_document():
    if len(sys.argv) > 1:
        path = Path(sys.argv[1])
        return path.name, path.read_bytes()
    sample = CORPUS / "word2007-nested-tables-numbering.docx"
    return sample.name, sample.read_bytes()


def body_story(package):
    """The story of the main part's w:body, or None: a Strict-format document
    has none (its elements are in another namespace)."""
    xml = package.xml(package.main_part)
    body = next((i for i in xml.element_children(xml.root) if xml.qname(i) == (W, "body")), None)
    return None if body is None else core.NativeStory(xml, body)


def words(text):
    """Distinct words of five letters or more that upper-casing changes, in
    order of appearance."""
    found = re.findall(r"[^\W\d_]{5,}", text)
    return [word for word in dict.fromkeys(found) if word.upper() != word]


def first_editable(story, candidates, edit):
    """The first candidate word whose first occurrence `edit` accepts (edits
    inside fields, content controls and the like are refused)."""
    for word in candidates:
        span = story.find(word)
        try:
            edit(span)
        except (ValueError, NotImplementedError):
            continue
        return word
    return None


def main():
    name, data = load_document()
    original = core.Package(data)
    package = core.Package(data)
    print(f"1. {name}: {len(data):,} bytes, {len(package.part_names())} parts")
    try:
        story = body_story(package)
    except ValueError as refusal:  # a main part that does not parse (a DOCTYPE)
        print(f"2. main part refused: {refusal}")
        return
    if story is None:
        print("2. no body story: a Strict-format document")
        return
    text = story.text
    paragraphs = text.split("\n")
    first = next((p for p in paragraphs if re.search(r"\w", p)), "")
    print(f"2. body text: {len(paragraphs):,} paragraphs, {len(text):,} characters; ", end="")
    print(f"first: {first[:60]!r}")

    # Find and replace every occurrence of one word (upper-cased) that can
    # be edited where it first occurs.
    candidates = words(text)
    word = first_editable(story, candidates, lambda span: span.replace(span.text.upper()))
    replaced, start = (1, 0) if word else (0, 0)
    while word and (span := story.find(word, start)) is not None:
        try:
            span.replace(word.upper())
            replaced += 1
        except (ValueError, NotImplementedError):
            start = span.end
    print(f"3. find and replace: {word!r} -> {str(word).upper()!r}, {replaced} occurrence(s)")

    # A tracked replacement and a comment on the next usable words.
    rest = [w for w in candidates if w != word]
    tracked = first_editable(
        story, rest, lambda span: core.revisions_replace(story, span, "[edited]", AUTHOR, DATE)
    )
    print(f"4. tracked replacement: {tracked!r} -> '[edited]' as a revision by {AUTHOR!r}")
    before_comment = package.bytes()
    comments = core.NativeComments(package)
    noted = first_editable(
        story,
        [w for w in rest if w != tracked],
        lambda span: comments.add(span, "Checked by the demo.", AUTHOR, "QD", DATE),
    )
    print(f"5. comment on {noted!r}: {len(comments.items())} comment(s) in the document now")

    # Validation of the edited copy: issues by rule, and what was covered.
    report = json.loads(core.validate_package(package))
    rules = collections.Counter(issue["rule_id"] for issue in report["issues"])
    coverage = report["coverage"]
    top = ", ".join(f"{rule} x{count}" for rule, count in rules.most_common(3)) or "none"
    print(f"6. validation: {len(report['issues'])} issue(s) ({top}); ", end="")
    print(
        f"{coverage['schema_nodes_checked']:,} nodes, {coverage['semantic_checks']} semantic checks"
    )

    # Comparison: the original against the edited copy as it was before the
    # comment, with its tracked change accepted (comparison takes documents
    # without revisions and does not carry comment parts). Accepting refuses
    # revisions it does not support (moves, say), and a signed package any edit.
    folder = Path(tempfile.mkdtemp(prefix="quorvel-demo-"))
    package.save(str(folder / "edited.docx"))
    try:
        accepted = core.Package(before_comment)
        core.revisions_apply(body_story(accepted), True)
        compared = core.compare(original, accepted, AUTHOR, DATE)
    except (ValueError, NotImplementedError) as refusal:
        print(f"7. no comparison: {refusal}")
    else:
        compared.save(str(folder / "comparison.docx"))
        marks = len(core.revision_ids(body_story(compared)))
        print(f"7. comparison of the original with the edited copy: {marks} tracked change(s)")
    print(f"saved in {folder}: {', '.join(sorted(p.name for p in folder.iterdir()))}")


if __name__ == "__main__":
    main()
