"""The date normaliser: RFC 3339 dates with an offset become the UTC text
written into documents. Reached through the test probe here; the revision
functions that take a date are tested against it in test_revisions_*.py."""

import re
from datetime import UTC, datetime

import pytest

import schema_probe

probe = schema_probe.load()

MESSAGE = "date requires a timezone-aware datetime"


@pytest.mark.parametrize(
    "given, written",
    [
        # offsets
        ("2024-03-05T14:07:09+02:00", "2024-03-05T12:07:09Z"),
        ("2024-03-05T14:07:09-05:30", "2024-03-05T19:37:09Z"),
        ("2024-03-05T14:07:09+05:45", "2024-03-05T08:22:09Z"),
        ("2024-03-05T14:07:09-00:00", "2024-03-05T14:07:09Z"),
        ("2024-03-05T14:07:09+23:59", "2024-03-04T14:08:09Z"),
        ("2024-03-05T23:30:00-01:00", "2024-03-06T00:30:00Z"),
        # Z, lower-case letters, space separator
        ("2024-03-05T14:07:09Z", "2024-03-05T14:07:09Z"),
        ("2024-03-05t14:07:09z", "2024-03-05T14:07:09Z"),
        ("2024-03-05 14:07:09Z", "2024-03-05T14:07:09Z"),
        # fractions: truncated microseconds, six digits whenever nonzero
        ("2024-03-05T14:07:09.000Z", "2024-03-05T14:07:09Z"),
        ("2024-03-05T14:07:09.5Z", "2024-03-05T14:07:09.500000Z"),
        ("2024-03-05T14:07:09.1234567Z", "2024-03-05T14:07:09.123456Z"),
        ("2024-03-05T14:07:09.999999999Z", "2024-03-05T14:07:09.999999Z"),
        ("2024-03-05T14:07:09.000000001Z", "2024-03-05T14:07:09.000000Z"),
        ("2024-03-05T14:07:09.0000000001Z", "2024-03-05T14:07:09Z"),
        ("2024-03-05T14:07:09.123456789012345+01:00", "2024-03-05T13:07:09.123456Z"),
        # leap days and month ends
        ("2024-02-29T23:30:00-01:00", "2024-03-01T00:30:00Z"),
        ("2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"),
        ("2023-03-01T00:30:00+01:00", "2023-02-28T23:30:00Z"),
        ("2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"),
        ("2100-03-01T00:00:00+00:01", "2100-02-28T23:59:00Z"),
        ("2024-04-30T23:00:00-02:00", "2024-05-01T01:00:00Z"),
        ("2024-01-31T23:59:59-00:01", "2024-02-01T00:00:59Z"),
        ("2024-12-31T23:59:59-00:01", "2025-01-01T00:00:59Z"),
        ("2025-01-01T00:00:00+00:01", "2024-12-31T23:59:00Z"),
        # before the epoch
        ("1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000Z"),
        ("1601-01-01T00:00:00Z", "1601-01-01T00:00:00Z"),
        # wide years at the edges of the range
        ("0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"),
        ("0000-01-01T00:30:00Z", "0000-01-01T00:30:00Z"),
        ("9999-12-31T23:00:00-02:00", "+10000-01-01T01:00:00Z"),
        ("9999-12-31T23:59:59.75Z", "9999-12-31T23:59:59.750000Z"),
        # leap seconds: seconds 60 with six fraction digits
        ("2016-12-31T23:59:60Z", "2016-12-31T23:59:60.000000Z"),
        ("2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500000Z"),
        ("2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60.000000Z"),
        ("2016-12-31T18:59:60.25-05:00", "2016-12-31T23:59:60.250000Z"),
    ],
)
def test_dates_normalise_to_utc(given, written):
    assert probe.timestamp(given) == written


@pytest.mark.parametrize(
    "given",
    [
        "2024-03-05T14:07:09",  # no offset
        "2024-03-05",  # no time
        "yesterday",
        "",
        "2024-03-05T14:07+02:00",  # missing seconds
        "2024-03-05T14:07Z",
        "2024-03-05T14:07:09+02:00 ",  # anything after the offset
        "2024-03-05T14:07:09Zx",
        "2024-03-05T14:07:09Z\n",
        " 2024-03-05T14:07:09Z",
        "2024-03-05T14:07:09+0200",
        "2024-03-05T14:07:09+02",
        "2024-03-05T14:07:09+24:00",
        "2024-03-05T14:07:09+02:60",
        "2024-03-05T14:07:09.Z",  # empty fraction
        "2024-03-05T14:07:09,5Z",
        "2024-03-05X14:07:09Z",
        "2024-3-05T14:07:09Z",
        "24-03-05T14:07:09Z",
        "+2024-03-05T14:07:09Z",
        "12024-03-05T14:07:09Z",
        "2024-02-30T00:00:00Z",  # days outside the month
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-13-01T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2024-03-00T00:00:00Z",
        "2024-03-05T24:00:00Z",
        "2024-03-05T14:60:00Z",
        "2024-03-05T14:07:61Z",
        "２０２４-03-05T14:07:09Z",  # non-ASCII digits
    ],
)
def test_refused_forms(given):
    with pytest.raises(ValueError) as raised:
        probe.timestamp(given)
    assert str(raised.value) == MESSAGE


def test_no_date_is_the_present_utc_time():
    before = datetime.now(UTC).replace(microsecond=0)
    written = probe.timestamp()
    after = datetime.now(UTC)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z", written)
    instant = datetime.fromisoformat(written)
    assert before <= instant <= after
    assert probe.timestamp(None).endswith("Z")


def test_lone_surrogate_is_a_value_error():
    with pytest.raises(ValueError):
        probe.timestamp("2024-03-05T14:07:09\ud800Z")


@pytest.mark.parametrize(
    "given, written",
    [
        ("2024-03-05T14:07:09.1234567Z", "2024-03-05T14:07:09.123456Z"),
        ("0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"),
        ("2016-12-31T23:59:60Z", "2016-12-31T23:59:60.000000Z"),
        ("2024-02-29T23:30:00-01:00", "2024-03-01T00:30:00Z"),
    ],
)
def test_revision_marks_carry_the_normalised_date(given, written):
    from quorvel._core import NativeStory, Xml, revisions_format, revisions_replace

    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    xml = Xml(f'<w:body xmlns:w="{w}"><w:p><w:r><w:t>abc</w:t></w:r></w:p></w:body>'.encode())
    story = NativeStory(xml, 0)
    marks = revisions_replace(story, story.range(1, 2), "X", "Ann", given)
    run = xml.element_children(xml.parent(marks[-1]))[0]  # the run holding "a"
    marks.append(
        revisions_format(story, run, f'<w:rPr xmlns:w="{w}"><w:b/></w:rPr>'.encode(), "Ann", given)
    )
    assert [xml.attribute(mark, w, "date") for mark in marks] == [written] * 3
    with pytest.raises(ValueError, match=f"^{MESSAGE}$"):
        revisions_replace(story, story.range(0, 1), "Y", "Ann", given[:19])
