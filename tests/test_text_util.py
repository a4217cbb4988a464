"""The shared text helpers, through the test probe: message quoting in its
three styles (each kind of message keeps its own exact output), UTF-8
decoding, code-point counting and offsets, the white-space classes, trimming
and splitting, letter case and month lengths."""

import pytest

import schema_probe

probe = schema_probe.load()


# Each row: text, then its quoted form in XML messages, in typed-setter
# messages and inside an internal fault's diagnostic text. The styles differ
# on purpose: NUL, no-break and ideographic spaces, spacing marks, halfwidth
# sound marks and non-ASCII controls show where.
QUOTES = [
    ("plain", '"plain"', '"plain"', 'Invalid("plain")'),
    ("", '""', '""', 'Invalid("")'),
    ('say "hi"', r'"say \"hi\""', r'"say \"hi\""', r'Invalid("say \"hi\"")'),
    ("back\\slash", r'"back\\slash"', r'"back\\slash"', r'Invalid("back\\slash")'),
    ("cr\rlf\ntab\t", r'"cr\rlf\ntab\t"', r'"cr\rlf\ntab\t"', r'Invalid("cr\rlf\ntab\t")'),
    ("nul\x00", r'"nul\0"', r'"nul\0"', r'Invalid("nul\u{0}")'),
    ("bell\x07", r'"bell\u{7}"', r'"bell\u{7}"', r'Invalid("bell\u{7}")'),
    ("del\x7f", r'"del\u{7f}"', r'"del\u{7f}"', 'Invalid("del\x7f")'),
    ("\x85next", r'"\u{85}next"', r'"\u{85}next"', 'Invalid("\x85next")'),
    ("nbsp\u00a0", '"nbsp\u00a0"', r'"nbsp\u{a0}"', 'Invalid("nbsp\u00a0")'),
    ("wide\u3000", '"wide\u3000"', r'"wide\u{3000}"', 'Invalid("wide\u3000")'),
    ("e\u0301", r'"e\u{301}"', r'"e\u{301}"', 'Invalid("e\u0301")'),
    ("visarga\u0903", r'"visarga\u{903}"', '"visarga\u0903"', 'Invalid("visarga\u0903")'),
    ("ring\u20dd", r'"ring\u{20dd}"', r'"ring\u{20dd}"', 'Invalid("ring\u20dd")'),
    ("half\uff9e", '"half\uff9e"', r'"half\u{ff9e}"', 'Invalid("half\uff9e")'),
    ("zwj\u200d", r'"zwj\u{200d}"', r'"zwj\u{200d}"', 'Invalid("zwj\u200d")'),
    ("line\u2028", r'"line\u{2028}"', r'"line\u{2028}"', 'Invalid("line\u2028")'),
    ("private\ue000", r'"private\u{e000}"', r'"private\u{e000}"', 'Invalid("private\ue000")'),
    (
        "unassigned\u0378",
        r'"unassigned\u{378}"',
        r'"unassigned\u{378}"',
        'Invalid("unassigned\u0378")',
    ),
    (
        "emoji\U0001f600 \u015d",
        '"emoji\U0001f600 \u015d"',
        '"emoji\U0001f600 \u015d"',
        'Invalid("emoji\U0001f600 \u015d")',
    ),
]


@pytest.mark.parametrize("text, xml, typed, diagnostic", QUOTES)
def test_quoting_styles(text, xml, typed, diagnostic):
    assert probe.quote("xml", text) == xml
    assert probe.quote("typed", text) == typed
    assert probe.quote("diagnostic", text) == diagnostic


@pytest.mark.parametrize(
    "path, quoted",
    [
        ("/tmp/a b/c.docx", '"/tmp/a b/c.docx"'),
        ('/tmp/q"\\x', r'"/tmp/q\"\\x"'),
        ("/tmp/line\nbreak\u00e9", '"/tmp/line\nbreak\u00e9"'),  # kept as they are
    ],
)
def test_paths_in_io_errors_escape_only_quote_and_backslash(path, quoted):
    assert probe.quote("path", path) == quoted


@pytest.mark.parametrize(
    "data, valid, points",
    [
        (b"", True, []),
        (b"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", True, [0x61, 0xE9, 0x20AC, 0x1F600]),
        (b"\xef\xbf\xbf\xf4\x8f\xbf\xbf", True, [0xFFFF, 0x10FFFF]),
        (b"a\xc0\xafb", False, [0x61]),  # overlong "/"
        (b"\xe0\x80\xaf", False, []),  # overlong three-byte form
        (b"\xf0\x80\x80\xaf", False, []),  # overlong four-byte form
        (b"x\xed\xa0\x80", False, [0x78]),  # surrogate U+D800
        (b"\xf4\x90\x80\x80", False, []),  # above U+10FFFF
        (b"\x80", False, []),  # stray continuation byte
        (b"\xe2\x82", False, []),  # cut sequence
        (b"\xe2(\xac", False, []),  # continuation missing
        (b"\xff", False, []),
    ],
)
def test_utf8_decoding(data, valid, points):
    assert probe.utf8(data) == (valid, points)


@pytest.mark.parametrize(
    "text, points, units",
    [("", 0, 0), ("abc", 3, 3), ("\u00e9\u20ac", 2, 2), ("a\U0001f600b", 3, 4)],
)
def test_code_point_and_utf16_counts(text, points, units):
    assert probe.text_counts(text)[:2] == (points, units)


TEXT = "a\u00e9\u20ac\U0001f600z"  # code points of 1, 2, 3, 4 and 1 bytes


@pytest.mark.parametrize(
    "index, offset", [(0, 0), (1, 1), (2, 3), (3, 6), (4, 10), (5, 11), (6, None), (99, None)]
)
def test_byte_offset_of_code_point(index, offset):
    assert probe.byte_offset(TEXT, index) == offset


@pytest.mark.parametrize(
    "offset, index",
    [(0, 0), (1, 1), (3, 2), (6, 3), (10, 4), (11, 5), (2, None), (7, None), (12, None)],
)
def test_code_point_of_byte_offset(offset, index):
    assert probe.code_point_offset(TEXT, offset) == index


@pytest.mark.parametrize(
    "text, unicode_space, xml_space",
    [
        ("", True, True),
        (" \t\r\n", True, True),
        ("\x0b\x0c", True, False),  # vertical tab and form feed: Unicode only
        ("\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", True, False),
        ("\u200b", False, False),  # zero width space is not White_Space
        ("\u180e", False, False),  # no longer White_Space
        (" a ", False, False),
    ],
)
def test_white_space_classes(text, unicode_space, xml_space):
    assert probe.text_counts(text)[2:] == (unicode_space, xml_space)


@pytest.mark.parametrize(
    ("text", "lower", "upper", "unicode_upper"),
    [
        ("", "", "", ""),
        ("Word/Document.XML", "word/document.xml", "WORD/DOCUMENT.XML", "WORD/DOCUMENT.XML"),
        ("0000abcd", "0000abcd", "0000ABCD", "0000ABCD"),
        # ASCII folding leaves every other byte alone; Unicode upper-casing
        # maps fully, one letter to two where the mapping says so.
        ("straße-é", "straße-é", "STRAßE-é", "STRASSE-É"),
        (
            "\u01c6 \ufb01 \u0390",
            "\u01c6 \ufb01 \u0390",
            "\u01c6 \ufb01 \u0390",
            "\u01c4 FI \u0399\u0308\u0301",
        ),
        ("@[`{", "@[`{", "@[`{", "@[`{"),
    ],
)
def test_letter_case(text, lower, upper, unicode_upper):
    assert probe.text_case(text) == (lower, upper, unicode_upper)


@pytest.mark.parametrize(
    ("a", "b", "equal"),
    [
        ("DOCTYPE", "doctype", True),
        ("utf-8", "UTF-8", True),
        ("xml", "XmL", True),
        ("@", "`", False),  # differ in the case bit but are not letters
        ("[", "{", False),
        ("é", "É", False),  # ASCII only
        ("abc", "abcd", False),
    ],
)
def test_ascii_case_insensitive_equality(a, b, equal):
    assert probe.ascii_iequals(a, b) is equal


@pytest.mark.parametrize(
    ("text", "trimmed", "xml_trimmed", "tokens"),
    [
        ("", "", "", []),
        ("  a b  ", "a b", "a b", ["a", "b"]),
        ("\u00a0\u3000a\u2028b\u00a0", "a\u2028b", "\u00a0\u3000a\u2028b\u00a0", ["a", "b"]),
        ("\t\r\n x \x0b", "x", "x \x0b", ["x"]),
        ("\u200ba\u200b", "\u200ba\u200b", "\u200ba\u200b", ["\u200ba\u200b"]),
        (" \u0085 ", "", "\u0085", []),
    ],
)
def test_white_space_trimming_and_splitting(text, trimmed, xml_trimmed, tokens):
    assert probe.text_spaces(text) == (trimmed, xml_trimmed, tokens)


@pytest.mark.parametrize(
    ("year", "month", "days"),
    [
        (2023, 1, 31),
        (2023, 2, 28),
        (2024, 2, 29),
        (1900, 2, 28),
        (2000, 2, 29),
        (0, 2, 29),
        (-4, 2, 29),
        (-1, 2, 28),
        (2023, 4, 30),
        (2023, 12, 31),
    ],
)
def test_days_in_month(year, month, days):
    assert probe.days_in_month(year, month) == days
