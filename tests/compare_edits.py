"""Random edits of a document through the library's own edit functions, for
the property tests and the benchmark of compare(): word substitutions,
insertions and deletions (NativeRange.replace), paragraph splits and joins
(split, join_pair) and bold toggles (Xml edits of a run's w:rPr)."""

from __future__ import annotations

import random
import re

import quorvel._core as core

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
WORDS = ["alpha", "beta", "gamma", "delta", "omega", "zeta", "kappa", "sigma"]
WORD = re.compile(r"\w+")


def elements(xml, local):
    return [i for i in xml.element_ids() if xml.qname(i) == (W, local)]


def body_of(xml):
    for child in xml.element_children(xml.root):
        if xml.qname(child) == (W, "body"):
            return child
    return None


def body_paragraphs(xml, body):
    """Paragraphs directly in the body whose text can be edited."""
    return [c for c in xml.element_children(body) if xml.qname(c) == (W, "p")]


def edit_words(xml, body, rng, kind):
    story = core.NativeStory(xml, body)
    words = list(WORD.finditer(story.text))
    if not words:
        return False
    match = rng.choice(words)
    if kind == "substitute":
        story.range(match.start(), match.end()).replace(rng.choice(WORDS))
    elif kind == "insert":
        story.range(match.end(), match.end()).replace(" " + rng.choice(WORDS))
    else:
        story.range(match.start(), match.end()).replace("")
    return True


def edit_split(xml, body, rng):
    candidates = [p for p in body_paragraphs(xml, body) if len(core.NativeStory(xml, p).text) > 1]
    if not candidates:
        return False
    paragraph = rng.choice(candidates)
    text = core.NativeStory(xml, paragraph).text
    core.split(xml, paragraph, rng.randrange(1, len(text)))
    return True


def edit_join(xml, body, rng):
    children = xml.element_children(body)
    pairs = [
        (a, b)
        for a, b in zip(children, children[1:], strict=False)
        if xml.qname(a) == xml.qname(b) == (W, "p")
    ]
    if not pairs:
        return False
    core.join_pair(xml, *rng.choice(pairs))
    return True


def edit_bold(xml, body, rng):
    runs = [
        r
        for p in body_paragraphs(xml, body)
        for r in xml.element_children(p)
        if xml.qname(r) == (W, "r")
        and any(xml.qname(c) == (W, "t") for c in xml.element_children(r))
    ]
    if not runs:
        return False
    run = rng.choice(runs)
    properties = [c for c in xml.element_children(run) if xml.qname(c) == (W, "rPr")]
    if not properties:
        xml.attach_xml(run, f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode())
        return True
    bold = [c for c in xml.element_children(properties[0]) if xml.qname(c) == (W, "b")]
    if bold:
        xml.delete(bold[0])
    else:
        xml.attach_xml(properties[0], f'<w:b xmlns:w="{W}"/>'.encode())
    return True


EDITS = {
    "substitute": lambda x, b, r: edit_words(x, b, r, "substitute"),
    "insert": lambda x, b, r: edit_words(x, b, r, "insert"),
    "delete": lambda x, b, r: edit_words(x, b, r, "delete"),
    "split": edit_split,
    "join": edit_join,
    "bold": edit_bold,
}


def edited(
    data: bytes, seed: int, count: int, kinds: list[str] | None = None
) -> tuple[core.Package, list[str]]:
    """A new package from `data` with up to `count` random edits of `kinds`
    (all by default); the edits the library refuses (NotImplementedError,
    ValueError) are skipped."""
    rng = random.Random(seed)
    package = core.Package(data)
    xml = package.xml(package.main_part)
    body = body_of(xml)
    done = []
    if body is None:
        return package, done
    for _ in range(count):
        kind = rng.choice(kinds or list(EDITS))
        try:
            if EDITS[kind](xml, body, rng):
                done.append(kind)
        except (NotImplementedError, ValueError):
            continue
    return package, done
