"""Registration of the module: names, order, docstrings and signatures."""

import inspect
from pathlib import Path

import pytest

import quorvel
import quorvel._core as core

CLASSES = [
    "Xml",
    "Package",
    "Part",
    "NativeStory",
    "NativeRange",
    "Style",
    "Level",
    "NumberingInstance",
    "Table",
    "NativeComments",
    "NativeComment",
    "NativeFootnotes",
    "NativeFootnote",
    "NativeBookmarks",
    "NativeBookmark",
    "NativeHyperlinks",
    "NativeHyperlink",
    "NativeProperties",
    "NativeSettings",
]

FUNCTIONS = {
    "field": "(instruction, text, properties=None)",
    "bookmark_name": "(text)",
    "child_of_type": "(xml, parent, type_id)",
    "on_off_attributes": "()",
    "style_items": "(package)",
    "style_get": "(package, style_id)",
    "style_find": "(package, display_name, kind=None)",
    "style_add": "(package, style_id, display_name, kind, based_on, paragraph, run)",
    "numbering_items": "(package)",
    "numbering_get": "(package, ident)",
    "numbering_add": "(package, levels)",
    "split": "(xml, paragraph, offset)",
    "join_pair": "(xml, first, second)",
    "namespace_bindings": "()",
    "facade_enums": "()",
    "facade_types": "()",
    "analyze": '(xml, target="Microsoft365", dependencies=None, relationships=None, complete_dependencies=False)',
    "element_type": "(xml, id)",
    "check_element_type": "(xml, id, expected)",
    "elements_of_type": "(xml, type_id=None, root=None)",
    "count_elements": "(xml, type_id=None)",
    "reorder_children": "(xml, parent, deep=False, strict=True)",
    "typed_attribute": "(xml, id, type_id, property)",
    "set_typed_attribute": "(xml, id, type_id, property, value)",
    "declared_part": "(package, name, create=False)",
    "add_declared_part": "(package, name)",
    "package_stories": "(package)",
    "validate_package": '(package, target="Microsoft365")',
    "revision_ids": "(story)",
    "revision_info": "(xml, id)",
    "revision_properties": "(xml, id)",
    "revision_apply": "(xml, id, accept)",
    "revisions_apply": "(story, accept)",
    "revisions_replace": "(story, span, text, author, date=None)",
    "revisions_format": "(story, target, properties, author, date=None)",
    "compare": "(original, revised, author, date=None)",
    "import_content": "(source, elements, destination, parent, parent_id, index=None)",
}

CONSTRUCTORS = {
    "Xml": "(data)",
    "Package": "(data)",
    "NativeStory": '(xml, element, view="current")',
    "NativeRange": "(story, start, end)",
    "Level": "(format=..., text=None, start=1, indent=None, hanging=360, restart=None)",
    "Table": "(xml, node_id)",
    "NativeComments": "(package)",
    "NativeFootnotes": "(package)",
    "NativeBookmarks": "(story)",
    "NativeHyperlinks": "(package, story, part_uri=None)",
    "NativeProperties": "(package)",
    "NativeSettings": "(package)",
}

SENTENCES = {
    "Xml": "A handle to one XML tree, shared by standalone views and the containing package.",
    "Package": "The package retains every loaded XML part; cloned handles never copy document state.",
}


def test_all_lists_classes_then_functions_then_version():
    assert core.__all__ == CLASSES + list(FUNCTIONS) + ["__version__"]
    assert len(core.__all__) == 57
    for name in core.__all__:
        assert hasattr(core, name)


def test_version_comes_from_the_version_file_and_module_doc_is_empty():
    version = (Path(__file__).resolve().parent.parent / "VERSION").read_text().strip()
    assert core.__version__ == version
    assert quorvel.__version__ == version
    assert core.__doc__ == ""


@pytest.mark.parametrize("name", CLASSES)
def test_class_identity_and_docs(name):
    cls = getattr(core, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "quorvel._core"
    assert cls.__qualname__ == name
    assert cls.__doc__ == SENTENCES.get(name)
    assert cls.__text_signature__ == CONSTRUCTORS.get(name)


@pytest.mark.parametrize("name", sorted(set(CLASSES) - set(CONSTRUCTORS)))
def test_class_without_constructor_cannot_be_instantiated(name):
    with pytest.raises(TypeError):
        getattr(core, name)()


@pytest.mark.parametrize("name,signature", FUNCTIONS.items())
def test_function_signature_and_doc(name, signature):
    fn = getattr(core, name)
    assert fn.__name__ == name
    assert fn.__module__ == "quorvel._core"
    assert fn.__text_signature__ == signature
    expected_doc = (
        "Builder coercions come from enum values, not SDK type-name conventions."
        if name == "on_off_attributes"
        else None
    )
    assert fn.__doc__ == expected_doc


def test_signatures_are_introspectable():
    params = inspect.signature(core.analyze).parameters
    assert list(params) == [
        "xml",
        "target",
        "dependencies",
        "relationships",
        "complete_dependencies",
    ]
    assert params["target"].default == "Microsoft365"
    assert params["complete_dependencies"].default is False
    assert inspect.signature(core.Level).parameters["hanging"].default == 360


def test_method_text_signature_starts_with_self():
    assert core.Xml.bytes.__text_signature__ == "($self)"
    assert core.Xml.attribute.__text_signature__ == "($self, id, uri, local)"
    assert core.Xml.check_qname.__text_signature__ == "(name)"


@pytest.mark.parametrize(
    "name", ["facade_types", "facade_enums", "on_off_attributes", "namespace_bindings"]
)
def test_no_argument_functions_refuse_arguments(name):
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes no arguments \(1 given\)$"):
        getattr(core, name)(1)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        getattr(core, name)(x=1)


def test_methods_added_by_higher_layers_survive_a_second_execution():
    # A second module object runs the exec step again over the classes that
    # the first one created: the added methods stay, once each.
    import importlib.util

    spec = importlib.util.spec_from_file_location("quorvel._core", core.__file__)
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again.Package is core.Package
    for cls, name in [(core.Package, "set_custom_xml"), (core.Part, "add_image")]:
        assert name in vars(cls)
        assert getattr(cls, name).__text_signature__.startswith("($self, ")
    assert core.Package.set_custom_xml.__text_signature__ == (
        "($self, item_id, data, schema_uri=None)"
    )
