"""Every public entry point under hostile arguments: wrong types, None,
out-of-range integers, lone surrogates, NUL and very long strings, one
argument at a time with valid values everywhere else. Each call either
returns or raises an Exception with a message (never the panic exception,
never a crash). An argument that fails conversion keeps its exception's type
and message and gains the note naming it, and such a refusal leaves the
package and the free tree as they were."""

import pytest

import quorvel._core as core
from imagebytes import png

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
BODY = (
    f'<w:document xmlns:w="{W}"><w:body>'
    '<w:p><w:r><w:t xml:space="preserve">Hello world</w:t></w:r></w:p>'
    '<w:p><w:r><w:t xml:space="preserve">Second</w:t></w:r></w:p>'
    "</w:body></w:document>"
).encode()
PARAGRAPH = f'<w:p xmlns:w="{W}"><w:r><w:t>note</w:t></w:r></w:p>'.encode()

HOSTILE = {
    "object": object(),
    "None": None,
    "negative": -1,
    "huge": 2**64,
    "surrogate": "\ud800",
    "nul": "a\x00b",
    "long": "x" * 200_000,
}

# Writable properties: a value is not an argument, so a wrong type raises
# TypeError without the note.
SETTERS = {
    "Level": ["format", "text", "start", "indent", "hanging", "restart"],
    "NativeHyperlink": ["target"],
}

# Parameters that take any object (its truth): a wrong type is not one.
ANY_OBJECT = {("reorder_children", "deep"), ("reorder_children", "strict")}


class World:
    """A small package with one object of every class, built afresh for
    each entry point."""

    def __init__(self):
        self.package = core.Package(core.Package.new().bytes())
        self.package.replace_part("/word/document.xml", BODY)
        self.other = core.Package.new()
        self.xml = self.package.xml(self.package.main_part)
        self.body = self.xml.element_children(self.xml.root)[0]
        self.paragraph, self.second = self.xml.element_children(self.body)
        self.run = self.xml.element_children(self.paragraph)[0]
        self.story = core.NativeStory(self.xml, self.body)
        self.span = self.story.range(0, 5)
        self.free = core.Xml(b"<a><b>t</b></a>")
        self.free_child = self.free.element_children(self.free.root)[0]
        self.level = core.Level("decimal", "%1.")
        self.style = core.style_add(self.package, "Custom", "Custom", "paragraph", None, [], [])
        self.instance = core.numbering_add(self.package, [core.Level("decimal", "%1.")])
        self.bookmarks = core.NativeBookmarks(self.story)
        self.bookmark = self.bookmarks.add(self.story.range(6, 11), "mark")
        self.hyperlinks = core.NativeHyperlinks(self.package, self.story)
        self.hyperlink = self.hyperlinks.add(self.story.range(12, 18), "https://example.com/")
        self.comments = core.NativeComments(self.package)
        self.comment = self.comments.add(self.story.range(0, 1), "text", "Ann")
        self.footnotes = core.NativeFootnotes(self.package)
        self.footnote = self.footnotes.create([PARAGRAPH])
        self.properties = core.NativeProperties(self.package)
        self.settings = core.NativeSettings(self.package)
        self.part = self.package.part(self.package.main_part)
        self.table = core.Table.add(self.xml, self.body, [["a", "b"]], [100, 100], None)

    def state(self):
        return self.package.bytes(), self.free.bytes()


def instance_of(world, cls):
    return {
        core.Package: world.package,
        core.Part: world.part,
        core.Xml: world.free,
        core.NativeStory: world.story,
        core.NativeRange: world.span,
        core.NativeBookmarks: world.bookmarks,
        core.NativeBookmark: world.bookmark,
        core.NativeHyperlinks: world.hyperlinks,
        core.NativeHyperlink: world.hyperlink,
        core.NativeComments: world.comments,
        core.NativeComment: world.comment,
        core.NativeFootnotes: world.footnotes,
        core.NativeFootnote: world.footnote,
        core.NativeProperties: world.properties,
        core.NativeSettings: world.settings,
        core.Style: world.style,
        core.NumberingInstance: world.instance,
        core.Level: world.level,
        core.Table: world.table,
    }[cls]


# A valid value for each parameter name; (entry, name) overrides it where
# one name means different things.
VALID = {
    "package": lambda w: w.package,
    "source": lambda w: w.package,
    "destination": lambda w: w.other,
    "original": lambda w: w.package,
    "revised": lambda w: w.other,
    "other": lambda w: w.package,
    "xml": lambda w: w.xml,
    "story": lambda w: w.story,
    "span": lambda w: w.span,
    "id": lambda w: w.run,
    "element": lambda w: w.body,
    "node_id": lambda w: w.table.node_id,
    "parent": lambda w: w.body,
    "paragraph": lambda w: w.paragraph,
    "first": lambda w: w.paragraph,
    "second": lambda w: w.second,
    "target": lambda w: w.run,
    "index": lambda w: 0,
    "start": lambda w: 0,
    "end": lambda w: 1,
    "offset": lambda w: 1,
    "row": lambda w: 0,
    "level": lambda w: 0,
    "ident": lambda w: 1,
    "marker_id": lambda w: "mark",
    "parent_id": lambda w: w.body,
    "root": lambda w: None,
    "data": lambda w: b"<c/>",
    "uri": lambda w: "/word/document.xml",
    "source_uri": lambda w: "/word/document.xml",
    "target_uri": lambda w: "/word/document.xml",
    "content_type": lambda w: "application/xml",
    "relationship_type": lambda w: "http://example.com/rel",
    "relationship_id": lambda w: "rId99",
    "target_mode": lambda w: "Internal",
    "local": lambda w: "val",
    "prefix": lambda w: "w",
    "preferred": lambda w: "w",
    "value": lambda w: "1",
    "name": lambda w: "title",
    "text": lambda w: "text",
    "literal": lambda w: "Hello",
    "author": lambda w: "Ann",
    "initials": lambda w: "A",
    "date": lambda w: None,
    "accept": lambda w: True,
    "properties": lambda w: f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode(),
    "instruction": lambda w: "PAGE",
    "switches": lambda w: "",
    "type_id": lambda w: "CT_P",
    "property": lambda w: "rsidR",
    "expected": lambda w: "CT_P",
    "deep": lambda w: False,
    "strict": lambda w: True,
    "create": lambda w: False,
    "complete_dependencies": lambda w: False,
    "dependencies": lambda w: None,
    "relationships": lambda w: None,
    "part_uri": lambda w: None,
    "style_id": lambda w: "Custom2",
    "display_name": lambda w: "Custom 2",
    "kind": lambda w: "paragraph",
    "based_on": lambda w: None,
    "run": lambda w: [],
    "levels": lambda w: [w.level],
    "elements": lambda w: [(w.xml, w.paragraph)],
    "blocks": lambda w: [PARAGRAPH],
    "children": lambda w: [],
    "values": lambda w: None,
    "widths": lambda w: [100],
    "item_id": lambda w: "{00000000-0000-0000-0000-000000000001}",
    "schema_uri": lambda w: None,
    "path": lambda w: "/nonexistent-directory/out.docx",
    "format": lambda w: "decimal",
    "indent": lambda w: None,
    "hanging": lambda w: 360,
    "restart": lambda w: None,
    "width": lambda w: None,
    "height": lambda w: None,
    "description": lambda w: "",
    "view": lambda w: "current",
}
OVERRIDES = {
    ("Xml.copy", "parent"): lambda w: w.free.root,
    ("Xml.copy", "id"): lambda w: w.free_child,
    ("Xml.copy_to", "destination"): lambda w: w.xml,
    ("Xml.copy_to", "id"): lambda w: w.free_child,
    ("Xml.move_to", "destination"): lambda w: w.xml,
    ("Xml.move_to", "id"): lambda w: w.free_child,
    ("Xml.attach_element", "source"): lambda w: w.xml,
    ("Xml.attach_element", "parent"): lambda w: w.free.root,
    ("import_content", "parent"): lambda w: w.other.xml(w.other.main_part),
    ("import_content", "parent_id"): lambda w: 1,
    ("Table.add", "values"): lambda w: [["a"]],
    ("Table.add", "index"): lambda w: None,
    ("Table.insert_row", "values"): lambda w: None,
    ("NativeHyperlinks.add", "target"): lambda w: "https://example.com/",
    ("NativeHyperlinks.build", "target"): lambda w: "https://example.com/",
    ("NativeHyperlinks.external_id", "target"): lambda w: "https://example.com/",
    ("Package.add_relationship", "target"): lambda w: "media/x.png",
    ("Package.relationship_target", "target"): lambda w: "media/x.png",
    ("Package.add_part", "uri"): lambda w: "/word/new.xml",
    ("Part.add_image", "data"): lambda w: png(2, 2),
    ("Part.add_image", "content_type"): lambda w: None,
    ("Style.apply", "id"): lambda w: w.paragraph,
    ("NumberingInstance.apply", "id"): lambda w: w.paragraph,
    ("NumberingInstance.restart", "start"): lambda w: 1,
    ("NativeSettings.set", "name"): lambda w: "evenAndOddHeaders",
    ("NativeSettings.set", "value"): lambda w: True,
    ("NativeBookmarks.add", "name"): lambda w: "other",
    ("NativeComments.add", "text"): lambda w: "text",
    ("NativeFootnotes.add", "span"): lambda w: w.span,
    ("revisions_replace", "text"): lambda w: "new",
    ("style_find", "display_name"): lambda w: "Custom",
    ("style_get", "style_id"): lambda w: "Custom",
    ("style_add", "paragraph"): lambda w: [],
    ("analyze", "target"): lambda w: "Microsoft365",
    ("validate_package", "target"): lambda w: "Microsoft365",
    ("declared_part", "name"): lambda w: "StyleDefinitionsPart",
    ("add_declared_part", "name"): lambda w: "StyleDefinitionsPart",
    ("Xml.insert_pi", "target"): lambda w: "pi",
    ("Xml.rename", "uri"): lambda w: W,
    ("Xml.set_attribute_ns", "uri"): lambda w: "urn:x",
    ("Xml.declare_namespace", "uri"): lambda w: "urn:x",
    ("Xml.declare_namespace", "prefix"): lambda w: "x",
    ("Xml.attribute", "uri"): lambda w: W,
}


def entry_points():
    """(qualified name, callable on a World, parameter names) of every
    function, method, static method and constructor that takes arguments."""
    out = []

    def add(name, call, signature):
        if signature is None:
            return
        params = [
            item.split("=")[0].strip()
            for item in signature.strip()[1:-1].split(",")
            if item.strip() and not item.strip().startswith("$") and item.strip() not in "/*"
        ]
        if params:
            out.append((name, call, params))

    for attribute in sorted(dir(core)):
        if attribute.startswith("_"):
            continue
        obj = getattr(core, attribute)
        if isinstance(obj, type):
            add(attribute, lambda w, cls=obj: cls, obj.__text_signature__)
            for member, raw in sorted(vars(obj).items()):
                if member.startswith("_"):
                    continue
                if isinstance(raw, staticmethod) or type(raw).__name__ == "staticmethod":
                    function = getattr(obj, member)
                    add(
                        f"{attribute}.{member}",
                        lambda w, f=function: f,
                        function.__text_signature__,
                    )
                elif callable(raw):
                    add(
                        f"{attribute}.{member}",
                        lambda w, cls=obj, m=member: getattr(instance_of(w, cls), m),
                        raw.__text_signature__,
                    )
        elif callable(obj):
            add(attribute, lambda w, f=obj: f, obj.__text_signature__)
    for owner, properties in SETTERS.items():
        cls = getattr(core, owner)
        for prop in properties:
            out.append(
                (
                    f"{owner}.{prop}=",
                    lambda w, c=cls, p=prop: lambda v: setattr(instance_of(w, c), p, v),
                    [prop],
                )
            )
    return out


def valid(world, entry, name):
    maker = OVERRIDES.get((entry, name)) or VALID[name]
    return maker(world)


CASES = [
    pytest.param(entry, call, params, position, id=f"{entry}-{params[position]}")
    for entry, call, params in entry_points()
    for position in range(len(params))
]


def test_every_entry_point_has_valid_arguments():
    missing = {
        (entry, name)
        for entry, _, params in entry_points()
        for name in params
        if (entry, name) not in OVERRIDES and name not in VALID
    }
    assert missing == set()


@pytest.mark.parametrize("entry,call,params,position", CASES)
def test_hostile_argument(entry, call, params, position):
    name = params[position]
    world = World()
    for hostile, value in HOSTILE.items():
        args = [valid(world, entry, other) for other in params]
        args[position] = value
        function = call(world)
        before = world.state()
        converted = False
        try:
            function(*args)
        except Exception as error:  # the panic exception is a BaseException
            assert str(error), f"{hostile}: {type(error).__name__} without a message"
            # No refusal of these calls comes after a change.
            assert world.state() == before, f"{hostile}: {error!r} left a change"
            if entry.endswith("="):
                converted = isinstance(error, TypeError)
            else:
                converted = f"while processing '{name}'" in getattr(error, "__notes__", [])
                if converted:
                    assert isinstance(error, (TypeError, OverflowError, ValueError)), hostile
                # Only a conversion overflows or meets a lone surrogate.
                if isinstance(error, (OverflowError, UnicodeEncodeError)):
                    assert converted, f"{hostile}: {error!r} without the note"
        if hostile == "object" and (entry.split(".")[-1], name) not in ANY_OBJECT:
            assert converted, f"a wrong type for {name!r} passed conversion"
