"""The error rules the Python surface cannot reach on its own, through the
test probe: every C++ exception escaping an entry point becomes a Python
exception, a Python exception carried through C++ comes out as itself with
any context as a note, any exception escaping an edit poisons the tree, and
the checked reordering of an element's children refuses anything but a
permutation."""

import json

import pytest

import schema_probe

probe = schema_probe.load()

POISONED = "XML state lock was poisoned"


@pytest.mark.parametrize(
    ("context", "notes"),
    [
        ("", None),
        ("Invalid or unsupported ZIP archive: ", ["Invalid or unsupported ZIP archive"]),
        ("Reading /word/document.xml: ", ["Reading /word/document.xml"]),
    ],
)
def test_python_exception_keeps_type_and_text_and_gains_context_as_note(context, notes):
    with pytest.raises(TypeError) as raised:
        probe.raise_with_context(context)
    assert str(raised.value) == "expected bytes"
    assert getattr(raised.value, "__notes__", None) == notes


@pytest.mark.parametrize(
    "kind, message",
    [
        ("panic", "probe panic"),
        ("out_of_range", "basic_string_view::substr"),
        ("json", "parse error"),
        ("other", "unknown C++ exception"),
    ],
)
def test_exception_in_entry_raises_the_panic_exception(kind, message):
    with pytest.raises(BaseException) as raised:
        probe.throw_in_entry(kind)
    assert not isinstance(raised.value, Exception)  # the panic exception
    assert message in str(raised.value)


def test_bad_alloc_in_entry_raises_memory_error():
    with pytest.raises(MemoryError):
        probe.throw_in_entry("bad_alloc")


def test_entry_that_returns_normally():
    assert probe.throw_in_entry("none") is None


@pytest.mark.parametrize(
    "kind, what",
    [("bad_alloc", "std::bad_alloc"), ("out_of_range", "probe"), ("panic", "probe panic")],
)
def test_exception_escaping_an_edit_poisons_the_tree(kind, what):
    caught, read_error, edit_error = probe.edit_then_throw(kind)
    assert caught == what
    assert read_error == POISONED
    assert edit_error == POISONED


@pytest.mark.parametrize(
    "order, expected",
    [
        ([2, 0, 1], "<r><c/><a/><b/></r>"),
        ([0, 1, 2], "<r><a/><b/><c/></r>"),
    ],
)
def test_reorder_children(order, expected):
    assert probe.reorder_children("<r><a/><b/><c/></r>", json.dumps(order)) == expected


@pytest.mark.parametrize("order", [[0, 1], [0, 1, 2, 2], [0, 0, 1], [0, 1, 3]])
def test_reorder_children_refuses_anything_but_a_permutation(order):
    with pytest.raises(ValueError, match="^The new order must list every child once$"):
        probe.reorder_children("<r><a/><b/><c/></r>", json.dumps(order))
