"""Locating the schema data's entries in its JSON text at build time
(tools/compact_schema.py): the byte ranges the compact image records, from
which the module parses one entry at a time."""

import json
from pathlib import Path

import pytest

from helpers import load_script

TOOL = Path(__file__).resolve().parents[1] / "tools" / "compact_schema.py"


@pytest.fixture(scope="module")
def tool():
    return load_script(TOOL)


# Spacing, non-ASCII text (raw and escaped, inside and outside the BMP) and
# nesting before and inside the entries: offsets are bytes, not characters.
TEXT = (
    ' { "enums" : {"é:ST_A": {"Facets": [{"Value": "𝄞é"}], "full_name": "N.A"},'
    '"x:B":{"full_name":"N.A"}},\n"semantics":[ {"Context": "w:p", "Test": "\\u00e9 ]}"} ,'
    '{"Context":"w:p"}],"source":{"repo":"r"},\t"types":{"w:CT_P/w:p":{"attributes":[],'
    '"particle":{"Items":[{"Name":"w:CT_R/w:r"}]}},"ž:CT/ž:x":null} } \n'
)


def test_entries_located_by_bytes(tool):
    raw = TEXT.encode("utf-8")
    data = json.loads(raw)
    entries = tool.Entries(raw, data)

    def parsed(found):
        return json.loads(raw[found[0] : found[1]])

    assert {name: parsed(found) for name, found in entries.sections.items()} == data
    assert {name: parsed(found) for name, found in entries.types.items()} == data["types"]
    assert {name: parsed(found) for name, found in entries.enums.items()} == data["enums"]
    assert [parsed(found) for found in entries.semantics] == data["semantics"]
    # Each range is the value's own text, without the spaces around it.
    assert raw[slice(*entries.sections["source"])] == b'{"repo":"r"}'
    assert raw[slice(*entries.types["ž:CT/ž:x"])] == b"null"


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"types":{},"enums":{},"semantics":[]} x', "characters after the data"),
        ('{"types":{"a":1,"a":2},"enums":{},"semantics":[]}', "types: a key appears twice"),
        ('{"types":{},"enums":{}}', "no semantics"),
        ('{"types":[],"enums":{},"semantics":[]}', "expected one of '{'"),
    ],
)
def test_entries_refuse_broken_text(tool, text, message):
    raw = text.encode()
    try:
        data = json.loads(raw)
    except json.JSONDecodeError:
        data = {}
    with pytest.raises(SystemExit) as refused:
        tool.Entries(raw, data)
    assert message in str(refused.value)


def test_enumeration_names_keep_the_last_entry_and_contexts_sort_by_name(tool):
    raw = TEXT.encode("utf-8")
    data = json.loads(raw)
    data["namespaces"] = {"w": "urn:w"}
    image = tool.Image(data, raw)
    image.build_entries(tool.Entries(raw, data))
    words = image.tables
    pool = bytes(image.pool)

    def text(record, i):
        return pool[record[i] : record[i] + record[i + 1]].decode()

    keys = [text(r, 0) for r in words["enum_entries"]]
    assert keys == ["x:B", "é:ST_A"]  # byte order
    [name] = words["enum_names"]
    assert (text(name, 0), name[2]) == ("N.A", keys.index("é:ST_A"))
    assert [(text(r, 0), text(r, 2), r[4]) for r in words["semantics"]] == [
        ("urn:w", "p", 0),
        ("urn:w", "p", 1),
    ]
    assert [text(r, 0) for r in words["sections"]] == ["enums", "semantics", "source", "types"]
