"""Word segmentation: the default word boundaries of Unicode, checked against
every line of the Unicode Character Database's WordBreakTest.txt."""

from __future__ import annotations

from pathlib import Path

import pytest

from helpers import probe_module

TEST_FILE = Path("/usr/share/unicode/auxiliary/WordBreakTest.txt")


P = probe_module("compare", "comparison")


def cases():
    for number, line in enumerate(TEST_FILE.read_text(encoding="utf-8").splitlines(), 1):
        data = line.split("#", 1)[0].strip()
        if not data:
            continue
        tokens, current = [], ""
        for field in data.split()[1:]:
            if field == "÷":
                tokens.append(current)
                current = ""
            elif field != "×":
                current += chr(int(field, 16))
        yield number, tokens


CASES = list(cases()) if TEST_FILE.exists() else []


def test_every_line_is_read():
    if not TEST_FILE.exists():
        pytest.skip("unicode-data is not installed")
    assert len(CASES) > 1800


def test_every_line_of_the_unicode_test_file():
    failures = [
        (number, tokens, P.word_tokens("".join(tokens)))
        for number, tokens in CASES
        if P.word_tokens("".join(tokens)) != tokens
    ]
    assert failures == []


@pytest.mark.parametrize(
    ("text", "tokens"),
    [
        ("", []),
        ("The cat sat.", ["The", " ", "cat", " ", "sat", "."]),
        ("a\nb\u000bc\ufffcd", ["a", "\n", "b", "\u000b", "c", "\ufffc", "d"]),
        ("3.14 can't  x", ["3.14", " ", "can't", "  ", "x"]),
        ("e\u0301t\u00e9", ["e\u0301t\u00e9"]),
        ("\U0001f1e6\U0001f1e8\U0001f1e6", ["\U0001f1e6\U0001f1e8", "\U0001f1e6"]),
        ("漢字かな", ["漢", "字", "か", "な"]),
    ],
)
def test_tokens(text, tokens):
    assert P.word_tokens(text) == tokens
    assert "".join(P.word_tokens(text)) == text
