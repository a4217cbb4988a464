"""Change-tracking metadata: author and date checks, the census of w:id
values and the revision elements built from it (through the test probe)."""

import re

import pytest

import schema_probe
from minidocx import W

probe = schema_probe.load()

DATE = "2024-03-05T14:07:09+02:00"


def tree(*ids, attribute="w:id", extra=""):
    marks = "".join(
        f'<w:bookmarkStart {attribute}="{value}" w:name="b{n}"/>' for n, value in enumerate(ids)
    )
    return (
        f'<w:document xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
        f' xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml">'
        f"<w:body><w:p>{marks}{extra}</w:p></w:body></w:document>"
    ).encode()


def ids_of(marks):
    return [int(re.search(r'w:id="(\d+)"', mark).group(1)) for mark in marks]


@pytest.mark.parametrize(
    "present, handed_out",
    [
        ((), [0, 1, 2, 3]),
        (("0", "1", "2", "5"), [3, 4, 6, 7]),
        ((" 7 ", "0"), [1, 2, 3, 4]),
        (("+1", "007", "3"), [0, 2, 4, 5]),
        (("\u00a02\u3000", "\u20280\t"), [1, 3, 4, 5]),
        (
            ("-1", "1x", "", " ", "\u3000", "18446744073709551616", "0x1", "1 2", "++1"),
            [0, 1, 2, 3],
        ),
        (("18446744073709551615",), [0, 1, 2, 3]),
    ],
)
def test_ids_skip_the_census(present, handed_out):
    marks = probe.revision_marks(
        tree(*present), "Ann", DATE, ["ins", "del", "rPrChange", "pPrChange"]
    )
    assert ids_of(marks) == handed_out


def test_only_w_id_counts():
    other = tree("0", "1", attribute="r:id", extra='<w:r w14:paraId="2"/><w:r id="3"/>')
    assert ids_of(probe.revision_marks(other, "Ann", DATE, ["ins"] * 4)) == [0, 1, 2, 3]


def test_element_reads_author_date_id_in_order():
    (mark,) = probe.revision_marks(tree("0", "1", "2", "3"), "Ann", DATE, ["ins"])
    assert mark == (f'<w:ins xmlns:w="{W}" w:author="Ann" w:date="2024-03-05T12:07:09Z" w:id="4"/>')


@pytest.mark.parametrize("name", ["ins", "del", "rPrChange", "pPrChange"])
def test_element_names(name):
    (mark,) = probe.revision_marks(tree(), "A", DATE, [name])
    assert mark.startswith(f"<w:{name} ")


def test_author_kept_unchanged_and_escaped():
    (mark,) = probe.revision_marks(tree(), " ", DATE, ["ins"])
    assert 'w:author=" "' in mark
    (mark,) = probe.revision_marks(tree(), 'A&"<', DATE, ["ins"])
    assert 'w:author="A&amp;&quot;&lt;"' in mark


def test_present_time_when_no_date():
    (mark,) = probe.revision_marks(tree(), "Ann", None, ["del"])
    assert re.search(r'w:date="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z"', mark)


@pytest.mark.parametrize(
    "author, date, message",
    [
        ("", DATE, "A nonempty author is required"),
        ("", "not a date", "A nonempty author is required"),
        ("A\x01", "not a date", "date requires a timezone-aware datetime"),
        ("Ann", "2024-03-05T14:07:09", "date requires a timezone-aware datetime"),
        ("A\x01", DATE, "Illegal XML character"),
        ("A\ufffe", DATE, "Illegal XML character"),
    ],
)
def test_refusals_in_order(author, date, message):
    with pytest.raises(ValueError) as raised:
        probe.revision_marks(tree(), author, date, ["ins"])
    assert str(raised.value) == message


def test_very_long_author_fails_at_the_attribute_limit():
    with pytest.raises(ValueError, match="XML attribute exceeds the 1 MiB limit"):
        probe.revision_marks(tree(), "a" * (1 << 20) + "b", DATE, ["ins"])
