"""The word diff of the comparison: opcodes over code-point ranges of two
texts cut at the default word boundaries, through the comparison test
probe."""

from __future__ import annotations

import random

import pytest

from helpers import probe_module

P = probe_module("compare", "comparison")


@pytest.mark.parametrize(
    ("old", "new", "expected"),
    [
        ("", "", []),
        ("", "abc", [(0, 0, 0, 3, False)]),
        ("abc def", "", [(0, 7, 0, 0, False)]),
        ("same text", "same text", [(0, 9, 0, 9, True)]),
        (
            "The cat sat.",
            "The dog sat.",
            [(0, 4, 0, 4, True), (4, 7, 4, 7, False), (7, 12, 7, 12, True)],
        ),
        ("colour", "color", [(0, 6, 0, 5, False)]),
        ("naïve café", "naive café", [(0, 5, 0, 5, False), (5, 10, 5, 10, True)]),
        ("a b", "a x b", [(0, 2, 0, 2, True), (2, 2, 2, 4, False), (2, 3, 4, 5, True)]),
        ("A\nB\n", "A\nX\nB\n", [(0, 2, 0, 2, True), (2, 2, 2, 4, False), (2, 4, 4, 6, True)]),
    ],
)
def test_opcodes(old, new, expected):
    assert P.opcodes(old, new) == expected


def apply(old, new, opcodes):
    """Checks that the opcodes tile both texts and that every equal stretch is
    equal; returns the new text rebuilt from them."""
    out, old_at, new_at = [], 0, 0
    for a, b, c, d, equal in opcodes:
        assert (a, c) == (old_at, new_at)
        if equal:
            assert old[a:b] == new[c:d]
        out.append(new[c:d] if not equal else old[a:b])
        old_at, new_at = b, d
    assert (old_at, new_at) == (len(old), len(new))
    for first, second in zip(opcodes, opcodes[1:], strict=False):
        assert first[4] != second[4]
    return "".join(out)


WORDS = ["a", "b", "cat", "dog", "the", " ", " ", "\n", ".", "é", "漢", "\U0001f600"]


@pytest.mark.parametrize("seed", range(60))
def test_random_texts(seed):
    rng = random.Random(seed)
    old = "".join(rng.choice(WORDS) for _ in range(rng.randrange(0, 60)))
    new = list(old)
    for _ in range(rng.randrange(0, 6)):
        at = rng.randrange(0, len(new) + 1)
        new[at : at + rng.randrange(0, 4)] = rng.choice(WORDS)
    new = "".join(new)
    assert apply(old, new, P.opcodes(old, new)) == new


def test_the_edit_script_is_shortest_for_a_known_case():
    # One inserted and one deleted word far apart: two changes, never a
    # replacement of the stretch between them.
    old = " ".join(f"w{i}" for i in range(200))
    new = old.replace("w10 ", "").replace("w190", "w190 extra")
    codes = P.opcodes(old, new)
    assert [op[4] for op in codes] == [True, False, True, False, True]
    assert apply(old, new, codes) == new


def test_texts_that_share_nothing():
    old = " ".join(f"a{i}" for i in range(3000))
    new = " ".join(f"b{i}" for i in range(3000))
    codes = P.opcodes(old, new)
    assert apply(old, new, codes) == new
    assert any(op[4] for op in codes)  # the spaces still match
