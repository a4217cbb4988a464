"""The shared argument parser: positions, keywords, defaults and errors."""

import pytest

import quorvel._core as core


@pytest.mark.parametrize(
    "call",
    [
        lambda s, d, x: core.import_content(s, [], d, x, 4),
        lambda s, d, x: core.import_content(s, [], d, x, 4, None),
        lambda s, d, x: core.import_content(
            source=s, elements=[], destination=d, parent=x, parent_id=4, index=0
        ),
        lambda s, d, x: core.import_content(s, elements=(), destination=d, parent=x, parent_id=4),
    ],
)
def test_accepted_argument_forms(call):
    # An empty selection returns before anything but the arguments is used.
    source, destination = core.Package.new(), core.Package.new()
    assert call(source, destination, destination.xml("/word/document.xml")) == []


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: core.compare(1, 2), r"^compare\(\) missing required argument 'author' \(pos 3\)$"),
        (lambda: core.compare(revised=1, author=2), r"missing required argument 'original'"),
        (
            lambda: core.compare(1, 2, 3, 4, 5),
            r"^compare\(\) takes at most 4 positional arguments \(5 given\)$",
        ),
        (
            lambda: core.compare(1, 2, 3, colour=1),
            r"^compare\(\) got an unexpected keyword argument 'colour'$",
        ),
        (
            lambda: core.compare(1, 2, 3, original=1),
            r"^compare\(\) got multiple values for argument 'original'$",
        ),
        (lambda: core.NativeStory(element=1), r"missing required argument 'xml'"),
        (lambda: core.NativeRange(1, 2, 3, 4), r"takes at most 3 positional arguments"),
        (lambda: core.Table(1, node=2), r"unexpected keyword argument 'node'"),
        (
            lambda: core.NativeHyperlinks(1, 2),
            r"argument 'package' must be Package, not int\nwhile processing 'package'$",
        ),
        (
            lambda: core.NativeHyperlinks(package=1, story=2, part_uri=None),
            r"argument 'package' must be Package, not int\nwhile processing 'package'$",
        ),
    ],
)
def test_argument_errors_name_the_argument(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_constructor_without_arguments_refuses_arguments():
    with pytest.raises(TypeError):
        core.Style(1)


@pytest.mark.parametrize(
    "call",
    [
        lambda x: x.attribute(0, "\ud800", "a"),
        lambda x: x.set_text(0, "lone \udc00 surrogate"),
        lambda x: core.Xml.check_qname("\ud800"),
    ],
)
def test_python_exception_of_a_conversion_passes_through_unchanged(call):
    # A str that cannot be encoded as UTF-8 fails inside the conversion; that
    # exception reaches the caller as it was raised, not re-wrapped.
    x = core.Xml(b"<a/>")
    with pytest.raises(UnicodeEncodeError):
        call(x)
    assert x.revision == 0


@pytest.mark.parametrize(
    "call,exception",
    [
        (lambda x: x.node(-1), OverflowError),
        (lambda x: x.node(2**64), OverflowError),
        (lambda x: x.node(2**64 - 1), ReferenceError),
        (lambda x: x.node(1.0), TypeError),
        (lambda x: x.node(True), ReferenceError),  # bool is an int subclass: id 1
        (lambda x: x.same_state(b"<a/>"), TypeError),
    ],
)
def test_unsigned_and_typed_arguments(call, exception):
    with pytest.raises(exception):
        call(core.Xml(b"<a/>"))


def test_type_error_names_the_argument():
    with pytest.raises(TypeError, match=r"argument 'data' must be bytes, not bytearray"):
        core.Xml(bytearray(b"<a/>"))
    with pytest.raises(TypeError, match=r"argument 'other' must be Xml, not int"):
        core.Xml(b"<a/>").same_state(1)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: core.compare(p, p, "me"),
        lambda p: core.compare(p, p, "me", None),
        lambda p: core.compare(original=p, revised=p, author="me"),
        lambda p: core.compare(p, revised=p, author="me", date="2024-01-01T00:00:00Z"),
    ],
)
def test_accepted_argument_forms_of_compare(call):
    assert isinstance(call(core.Package.new()), core.Package)
