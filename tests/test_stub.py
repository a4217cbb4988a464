"""The type stub python/quorvel/_core.pyi against the built module: the same
names, the same members of each class with the same kinds, and for every
function, method and constructor the parameters of its text signature."""

import ast
import inspect
from pathlib import Path

import pytest

import quorvel._core as core

STUB_PATH = Path(__file__).resolve().parent.parent / "python" / "quorvel" / "_core.pyi"
STUB = ast.parse(STUB_PATH.read_text(), filename=str(STUB_PATH))

CLASSES = [name for name in core.__all__ if isinstance(getattr(core, name), type)]
FUNCTIONS = [name for name in core.__all__ if inspect.isbuiltin(getattr(core, name))]


def top_level():
    names = {}
    for node in STUB.body:
        if isinstance(node, ast.FunctionDef | ast.ClassDef):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]:
            names["__all__"] = node
    return names


STUB_NAMES = top_level()


def decorators(function):
    return {d.id for d in function.decorator_list if isinstance(d, ast.Name)}


def stub_members(name):
    """Class members of the stub: name -> (kind, FunctionDef)."""
    members = {}
    for node in STUB_NAMES[name].body:
        if isinstance(node, ast.FunctionDef):
            # A property's setter belongs to the property declared before it.
            if any(
                isinstance(d, ast.Attribute) and d.attr == "setter" for d in node.decorator_list
            ):
                continue
            marks = decorators(node)
            kind = (
                "property"
                if "property" in marks
                else "static"
                if "staticmethod" in marks
                else "method"
            )
            members[node.name] = (kind, node)
    return members


def module_members(cls):
    """Public members of a built class: name -> kind."""
    members = {}
    for name, value in vars(cls).items():
        if name.startswith("__"):
            continue
        if isinstance(value, staticmethod):
            members[name] = "static"
        elif inspect.isgetsetdescriptor(value) or isinstance(value, property):
            members[name] = "property"
        elif inspect.ismethoddescriptor(value):
            members[name] = "method"
        else:
            raise AssertionError(f"{cls.__name__}.{name}: unexpected member {value!r}")
    return members


def literal(node):
    try:
        return ast.literal_eval(node)
    except ValueError:
        return node


def stub_parameters(function, has_self):
    args = function.args
    assert not args.vararg and not args.kwarg and not args.kwonlyargs, function.name
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    pairs = [(arg.arg, default) for arg, default in zip(positional, defaults, strict=True)]
    return pairs[1:] if has_self else pairs


def text_signature_parameters(callable_, has_self):
    parameters = list(inspect.signature(callable_).parameters.values())
    return parameters[1:] if has_self else parameters


def check_signature(built, function, has_self):
    """The stub's parameters are the text signature's: same names in the same
    order, a default exactly where the module has one and, unless the module
    shows only `...`, the same default value."""
    stub = stub_parameters(function, has_self)
    assert [p.name for p in built] == [name for name, _ in stub]
    for parameter, (name, default) in zip(built, stub, strict=True):
        has_default = parameter.default is not inspect.Parameter.empty
        assert has_default == (default is not None), name
        if has_default and parameter.default is not Ellipsis:
            assert literal(default) == parameter.default, name


def check_annotated(function, skip_first):
    args = function.args.posonlyargs + function.args.args
    for arg in args[1:] if skip_first else args:
        assert arg.annotation is not None, f"{function.name}: {arg.arg} has no type"
        assert ast.unparse(arg.annotation) != "Any", f"{function.name}: {arg.arg}"
    assert function.returns is not None, f"{function.name} has no return type"


def test_stub_names_are_the_modules_names():
    assert set(STUB_NAMES) == set(core.__all__) | {"__all__"}
    assert ast.literal_eval(STUB_NAMES["__all__"].value) == core.__all__
    assert isinstance(STUB_NAMES["__version__"], ast.AnnAssign)
    for name in CLASSES:
        assert isinstance(STUB_NAMES[name], ast.ClassDef), name
    for name in FUNCTIONS:
        assert isinstance(STUB_NAMES[name], ast.FunctionDef), name


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_matches_its_text_signature(name):
    function = STUB_NAMES[name]
    check_signature(text_signature_parameters(getattr(core, name), False), function, False)
    check_annotated(function, skip_first=False)


@pytest.mark.parametrize("name", CLASSES)
def test_class_members_match(name):
    cls = getattr(core, name)
    stub = stub_members(name)
    constructor = stub.pop("__new__", None)
    assert {member: kind for member, (kind, _) in stub.items()} == module_members(cls)
    # A constructor in the stub exactly when the class has one.
    assert (constructor is not None) == (cls.__text_signature__ is not None)
    if constructor is not None:
        check_signature(text_signature_parameters(cls, False), constructor[1], has_self=True)
        check_annotated(constructor[1], skip_first=True)


@pytest.mark.parametrize(
    ("cls", "member"),
    [
        (name, member)
        for name in CLASSES
        for member, kind in module_members(getattr(core, name)).items()
        if kind != "property"
    ],
)
def test_method_matches_its_text_signature(cls, member):
    kind, function = stub_members(cls)[member]
    instance = kind == "method"
    built = text_signature_parameters(getattr(getattr(core, cls), member), instance)
    check_signature(built, function, has_self=instance)
    check_annotated(function, skip_first=instance)


def test_properties_have_types():
    for name in CLASSES:
        for member, (kind, function) in stub_members(name).items():
            if kind == "property":
                assert function.returns is not None, f"{name}.{member}"


def test_stub_ships_with_its_marker():
    assert (STUB_PATH.parent / "py.typed").is_file()
