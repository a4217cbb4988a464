"""Builds the compact schema image from the generated schema JSON.

Usage: compact_schema.py SCHEMA_JSON OUTPUT_IMAGE

The image holds, in fixed-size records over one string pool, what element
typing, the version maps, the namespace table, the facade data and the part
catalogue need, so that the module answers those lookups in place without
parsing the JSON.
The JSON stays the single source: every table here is derived from it with
the same rules the index applies (src/schema/index.cpp,
src/package_schema/part_index.cpp; src/schema/image.hpp describes the
layout).

Layout, all integers little-endian 32-bit words:
- header: magic, format version, table count, then per table its first word
  and record count, then the pool's byte offset and size, then the size of
  the JSON text the entries' offsets point into;
- tables of records, each a fixed number of words; a text is two words
  (byte offset into the pool, length), offset NONE for an absent text;
- the pool: the texts' bytes, each distinct text stored once.
Keyed tables are sorted by the bytes of their key texts (uri, then local
name, where a key is an element name).
"""

from __future__ import annotations

import json
import struct
import sys
from pathlib import Path

MAGIC = 0x49535651  # "QVSI"
FORMAT = 4
NONE = 0xFFFFFFFF
NO_RANK = 255

VERSIONS = [
    "Office2007",
    "Office2010",
    "Office2013",
    "Office2016",
    "Office2019",
    "Office2021",
    "Microsoft365",
]

# Table order and record widths (words); src/schema/image.hpp mirrors both.
TABLES = [
    ("namespaces", 4),  # prefix, uri
    ("uri_prefixes", 4),  # uri, first prefix in byte order bound to it
    # id, uri, local, child begin, child count, attribute begin, attribute count, class name, flags,
    # slot begin, slot count, entry (the type's JSON text: offset into the JSON, length)
    ("types", 17),
    ("children", 6),  # uri, local, child type id (NONE: ambiguous)
    ("roots", 6),  # uri, local, type id (NONE: ambiguous)
    ("names", 6),  # uri, local, first entry in name_types, count
    ("name_types", 2),  # type id
    ("element_versions", 5),  # uri, local, rank
    ("namespace_versions", 3),  # uri, rank
    ("attributes", 4),  # property name, value type
    ("enums", 8),  # full name, prefix, name, member begin, member count
    ("members", 4),  # member name, value
    ("slots", 5),  # uri, local, rank (a type's slot table, by name)
    # class, relationship type, content type, target, root uri (NONE: no unambiguous root), root
    # local, permit begin, permit count
    ("parts", 14),
    # relationship type, class it leads to (the item's Name), that class's own Name, index of the
    # item in the class's Children list
    ("permits", 7),
    # Where entries lie in the JSON text (byte offset, length), so that a call
    # parses only the entries it reads:
    ("sections", 4),  # top-level member name, entry
    ("enum_entries", 4),  # enums key, entry
    ("enum_names", 3),  # full name, index in enum_entries of the last entry of that name
    # context uri, context local, position in semantics, entry; by context, then position
    ("semantics", 7),
]

# Type flags; the version rank sits in bits 8-15.
ABSTRACT, PARTICLE, TEXT = 1, 2, 4


def fail(message: str) -> None:
    sys.exit(f"compact_schema.py: {message}")


def key(text: str) -> bytes:
    return text.encode("utf-8")


def text_of(value, name: str) -> str:
    found = value.get(name) if isinstance(value, dict) else None
    return found if isinstance(found, str) else ""


def rank(text: str) -> int:
    if text == "":
        return 0
    return VERSIONS.index(text) if text in VERSIONS else NO_RANK


def prefix_part(qname: str) -> str:
    return qname.partition(":")[0]


def type_element(type_id: str) -> str:
    return type_id[type_id.rfind("/") + 1 :]


# Locating entries in the JSON text. The text is read as Latin-1, one
# character per byte, so that string indices are byte offsets; a UTF-8
# sequence becomes characters at or above U+0080, which JSON strings take as
# they are, so values still scan whole.

WHITESPACE = " \t\n\r"
DECODER = json.JSONDecoder()


def skip_space(text: str, i: int) -> int:
    while i < len(text) and text[i] in WHITESPACE:
        i += 1
    return i


def expect(text: str, i: int, characters: str) -> str:
    if i >= len(text) or text[i] not in characters:
        fail(f"byte {i} of the schema JSON: expected one of {characters!r}")
    return text[i]


def value_end(text: str, i: int) -> int:
    try:
        return DECODER.raw_decode(text, i)[1]
    except json.JSONDecodeError as fault:
        fail(f"schema JSON: {fault}")
    raise AssertionError


def members(text: str, i: int) -> list[tuple[str, int, int]]:
    """(key, start, end) of each member of the object at text[i]."""
    expect(text, i, "{")
    out: list[tuple[str, int, int]] = []
    i = skip_space(text, i + 1)
    if expect(text, i, '}"') == "}":
        return out
    while True:
        expect(text, i, '"')
        key_end = value_end(text, i)
        name = json.loads(text[i:key_end].encode("latin-1").decode("utf-8"))
        i = skip_space(text, key_end)
        expect(text, i, ":")
        start = skip_space(text, i + 1)
        end = value_end(text, start)
        out.append((name, start, end))
        i = skip_space(text, end)
        if expect(text, i, ",}") == "}":
            return out
        i = skip_space(text, i + 1)


def items(text: str, i: int) -> list[tuple[int, int]]:
    """(start, end) of each item of the array at text[i]."""
    expect(text, i, "[")
    out: list[tuple[int, int]] = []
    i = skip_space(text, i + 1)
    if text[i : i + 1] == "]":
        return out
    while True:
        end = value_end(text, i)
        out.append((i, end))
        i = skip_space(text, end)
        if expect(text, i, ",]") == "]":
            return out
        i = skip_space(text, i + 1)


def unique(found: list[tuple[str, int, int]], where: str) -> dict[str, tuple[int, int]]:
    out = {name: (start, end) for name, start, end in found}
    if len(out) != len(found):
        fail(f"{where}: a key appears twice")
    return out


class Entries:
    """Byte ranges (start, end) in the JSON text of the top-level members,
    of each `types` and `enums` member and of each `semantics` item; each
    range is checked to parse to the value the data holds there."""

    def __init__(self, raw: bytes, data: dict) -> None:
        self.raw = raw
        text = raw.decode("latin-1")
        start = skip_space(text, 0)
        if skip_space(text, value_end(text, start)) != len(text):
            fail("schema JSON: characters after the data")
        self.sections = unique(members(text, start), "the schema data")

        def section(name: str) -> int:
            if name not in self.sections:
                fail(f"schema JSON: no {name}")
            return self.sections[name][0]

        self.types = unique(members(text, section("types")), "types")
        self.enums = unique(members(text, section("enums")), "enums")
        self.semantics = items(text, section("semantics"))
        self.check(data)

    def check(self, data: dict) -> None:
        def same(found: tuple[int, int], value, where: str) -> None:
            if json.loads(self.raw[found[0] : found[1]]) != value:
                fail(f"schema JSON: the text located for {where} does not parse to it")

        for name, found in self.sections.items():
            if name not in ("types", "enums", "semantics"):
                same(found, data[name], name)
        for name, found in self.types.items():
            same(found, data["types"][name], name)
        for name, found in self.enums.items():
            same(found, data["enums"][name], name)
        if len(self.semantics) != len(data["semantics"]):
            fail("schema JSON: semantics items miscounted")
        for i, found in enumerate(self.semantics):
            same(found, data["semantics"][i], f"semantics item {i}")
        if set(self.types) != set(data["types"]) or set(self.enums) != set(data["enums"]):
            fail("schema JSON: types or enums keys miscounted")


def located(found: tuple[int, int]) -> list[int]:
    return [found[0], found[1] - found[0]]


class Image:
    def __init__(self, data, raw: bytes) -> None:
        if not isinstance(data, dict):
            fail("the schema data is not an object")
        self.data = data
        self.raw = raw
        namespaces = data.get("namespaces")
        self.namespaces = namespaces if isinstance(namespaces, dict) else {}
        self.pool = bytearray()
        self.offsets: dict[bytes, int] = {}
        self.tables = {name: [] for name, _ in TABLES}

    def text(self, value: str | None) -> list[int]:
        if value is None:
            return [NONE, 0]
        raw = key(value)
        offset = self.offsets.get(raw)
        if offset is None:
            offset = self.offsets[raw] = len(self.pool)
            self.pool += raw
        return [offset, len(raw)]

    def namespace_uri(self, prefix: str) -> str:
        value = self.namespaces.get(prefix)
        return value if isinstance(value, str) else ""

    def element_name(self, qname: str) -> tuple[str, str]:
        prefix, colon, local = qname.partition(":")
        if not colon:
            return "", qname
        return self.namespace_uri(prefix), local

    def add(self, table: str, *words: int | list[int]) -> None:
        record = []
        for word in words:
            record.extend(word if isinstance(word, list) else [word])
        self.tables[table].append(record)

    def build(self) -> bytes:
        types = self.data.get("types")
        enums = self.data.get("enums")
        if not isinstance(types, dict):
            fail("types is not an object")
        if not isinstance(enums, dict):
            fail("enums is not an object")
        if not isinstance(self.data.get("semantics"), list):
            fail("semantics is not an array")
        entries = Entries(self.raw, self.data)

        for prefix in sorted(self.namespaces, key=key):
            if isinstance(self.namespaces[prefix], str):
                self.add("namespaces", self.text(prefix), self.text(self.namespaces[prefix]))
        first_prefix: dict[str, str] = {}
        for prefix in sorted(self.namespaces, key=key):
            uri = self.namespaces[prefix]
            if isinstance(uri, str):
                first_prefix.setdefault(uri, prefix)
        for uri in sorted(first_prefix, key=key):
            self.add("uri_prefixes", self.text(uri), self.text(first_prefix[uri]))

        element_versions: dict[tuple[str, str], int] = {}
        namespace_versions: dict[str, int] = {}
        types_by_name: dict[tuple[str, str], list[str]] = {}
        with_particle: set[str] = set()
        for type_id in sorted(types, key=key):
            entry = types[type_id]
            name = self.element_name(type_element(type_id))
            version = rank(text_of(entry, "version"))
            element_versions[name] = min(element_versions.get(name, version), version)
            namespace_versions[name[0]] = min(namespace_versions.get(name[0], version), version)
            fields = entry if isinstance(entry, dict) else {}
            abstract = fields.get("is_abstract") is True
            if not abstract:
                types_by_name.setdefault(name, []).append(type_id)
            particle = fields.get("particle") is not None
            if particle:
                with_particle.add(type_id)

            children: dict[tuple[str, str], str | None] = {}
            listed = fields.get("children")
            for child in listed if isinstance(listed, list) else []:
                child_id = child if isinstance(child, str) else ""
                child_name = self.element_name(type_element(child_id))
                children[child_name] = None if child_name in children else child_id
            if fields.get("unresolved_base") is not None:
                self.add_particle_children(fields.get("particle"), children)
            child_begin = len(self.tables["children"])
            for child_name in sorted(children, key=lambda n: (key(n[0]), key(n[1]))):
                self.add(
                    "children",
                    self.text(child_name[0]),
                    self.text(child_name[1]),
                    self.text(children[child_name]),
                )

            attribute_begin = len(self.tables["attributes"])
            attributes = fields.get("attributes")
            for attribute in attributes if isinstance(attributes, list) else []:
                self.add(
                    "attributes",
                    self.text(text_of(attribute, "PropertyName")),
                    self.text(text_of(attribute, "Type")),
                )

            slot_begin = len(self.tables["slots"])
            if particle:
                table = self.slot_table(fields["particle"])
                for slot_name in sorted(table, key=lambda n: (key(n[0]), key(n[1]))):
                    self.add(
                        "slots", self.text(slot_name[0]), self.text(slot_name[1]), table[slot_name]
                    )

            flags = (ABSTRACT if abstract else 0) | (PARTICLE if particle else 0)
            flags |= TEXT if fields.get("is_text") is True else 0
            self.add(
                "types",
                self.text(type_id),
                self.text(name[0]),
                self.text(name[1]),
                child_begin,
                len(self.tables["children"]) - child_begin,
                attribute_begin,
                len(self.tables["attributes"]) - attribute_begin,
                self.text(text_of(entry, "class_name")),
                flags | version << 8,
                slot_begin,
                len(self.tables["slots"]) - slot_begin,
                located(entries.types[type_id]),
            )

        def by_name(name: tuple[str, str]):
            return key(name[0]), key(name[1])

        for name in sorted(types_by_name, key=by_name):
            listed = types_by_name[name]
            root: str | None = None
            if len(listed) == 1:
                root = listed[0]
            else:
                modelled = [type_id for type_id in listed if type_id in with_particle]
                root = modelled[0] if len(modelled) == 1 else None
            self.add("roots", self.text(name[0]), self.text(name[1]), self.text(root))
            self.add(
                "names",
                self.text(name[0]),
                self.text(name[1]),
                len(self.tables["name_types"]),
                len(listed),
            )
            for type_id in listed:
                self.add("name_types", self.text(type_id))
        for name in sorted(element_versions, key=by_name):
            self.add(
                "element_versions", self.text(name[0]), self.text(name[1]), element_versions[name]
            )
        for uri in sorted(namespace_versions, key=key):
            self.add("namespace_versions", self.text(uri), namespace_versions[uri])

        for simple_type in sorted(enums, key=key):
            entry = enums[simple_type]
            member_begin = len(self.tables["members"])
            facets = entry.get("Facets") if isinstance(entry, dict) else None
            for facet in facets if isinstance(facets, list) else []:
                value = text_of(facet, "Value")
                self.add("members", self.text(text_of(facet, "Name") or value), self.text(value))
            self.add(
                "enums",
                self.text(text_of(entry, "full_name")),
                self.text(prefix_part(text_of(entry, "Type"))),
                self.text(text_of(entry, "Name")),
                member_begin,
                len(self.tables["members"]) - member_begin,
            )
        self.build_parts(types)
        self.build_entries(entries)
        return self.serialise()

    def build_entries(self, entries: Entries) -> None:
        for name in sorted(entries.sections, key=key):
            self.add("sections", self.text(name), located(entries.sections[name]))
        enum_keys = sorted(entries.enums, key=key)
        last_of_name: dict[str, int] = {}
        for index, enum_key in enumerate(enum_keys):
            self.add("enum_entries", self.text(enum_key), located(entries.enums[enum_key]))
            last_of_name[text_of(self.data["enums"][enum_key], "full_name")] = index
        for full_name in sorted(last_of_name, key=key):
            self.add("enum_names", self.text(full_name), last_of_name[full_name])
        # The context resolves as the module resolves a qualified name.
        contexts = [
            (self.qname_element(text_of(constraint, "Context")), position)
            for position, constraint in enumerate(self.data["semantics"])
        ]
        contexts.sort(key=lambda c: (key(c[0][0]), key(c[0][1]), c[1]))
        for (uri, local), position in contexts:
            self.add(
                "semantics",
                self.text(uri),
                self.text(local),
                position,
                located(entries.semantics[position]),
            )

    # The part catalogue: the rules of src/package_schema/part_index.cpp.

    def qname_element(self, qname: str) -> tuple[str, str]:
        """A "prefix:local" name resolved as the module does: no ":" means
        prefix "" (looked up like any other) and all local name."""
        prefix, colon, local = qname.partition(":")
        if not colon:
            return self.namespace_uri(""), qname
        return self.namespace_uri(prefix), local

    def build_parts(self, types: dict) -> None:
        parts = self.data.get("parts")
        if not isinstance(parts, dict):
            fail("parts is not an object")
        # Local name -> the distinct element names of the types' qualified names.
        names: dict[str, list[tuple[str, str]]] = {}
        for type_id in sorted(types, key=key):
            qname = text_of(types[type_id], "qname")
            if not qname:
                continue
            name = self.qname_element(qname)
            known = names.setdefault(name[1], [])
            if name not in known:
                known.append(name)
        for part_class in sorted(parts, key=key):
            entry = parts[part_class]
            fields = entry if isinstance(entry, dict) else {}
            root: tuple[str, str] | None = None
            if isinstance(fields.get("Root"), str):
                prefix = fields["Root"].partition(":")[0]
                root = (self.namespace_uri(prefix), text_of(fields, "RootElement"))
            elif isinstance(fields.get("RootElement"), str):
                found = names.get(fields["RootElement"], [])
                root = found[0] if len(found) == 1 else None
            # Relationship type -> (child class, item index); a later item of
            # the same type replaces an earlier one.
            permits: dict[str, tuple[str, int]] = {}
            children = fields.get("Children")
            for index, item in enumerate(children if isinstance(children, list) else []):
                child_class = text_of(item, "Name")
                child = parts.get(child_class)
                kind = child.get("RelationshipType") if isinstance(child, dict) else None
                if isinstance(kind, str):
                    permits[kind] = (child_class, index)
            permit_begin = len(self.tables["permits"])
            for kind in sorted(permits, key=key):
                child_class, index = permits[kind]
                child_name = parts[child_class].get("Name")
                self.add(
                    "permits",
                    self.text(kind),
                    self.text(child_class),
                    self.text(child_name if isinstance(child_name, str) else None),
                    index,
                )
            self.add(
                "parts",
                self.text(part_class),
                self.text(self.string_field(fields, "RelationshipType")),
                self.text(self.string_field(fields, "ContentType")),
                self.text(self.string_field(fields, "Target")),
                self.text(root[0] if root else None),
                self.text(root[1] if root else None),
                permit_begin,
                len(self.tables["permits"]) - permit_begin,
            )

    @staticmethod
    def string_field(fields: dict, name: str) -> str | None:
        value = fields.get(name)
        return value if isinstance(value, str) else None

    # Slot tables: the flattening of src/schema/particle.cpp (particle_slots,
    # slot_table), whose results the test probe compares type by type.

    def particle_slots(self, particle):
        """(slots: list of name lists, excluded: set of names, unordered)."""
        fields = particle if isinstance(particle, dict) else {}
        name = fields.get("Name")
        if isinstance(name, str):
            return [[self.element_name(type_element(name))]], set(), False
        kind = fields.get("Kind") if isinstance(fields.get("Kind"), str) else ""
        unordered_group = kind in ("All", "Choice")
        slots: list[list[tuple[str, str]]] = []
        excluded: set[tuple[str, str]] = set()
        items_unordered = False
        items = fields.get("Items")
        for item in items if isinstance(items, list) else []:
            inner_slots, inner_excluded, inner_unordered = self.particle_slots(item)
            excluded |= inner_excluded
            if unordered_group and len(inner_slots) > 1:
                for slot in inner_slots:
                    excluded.update(slot)
            slots.extend(inner_slots)
            items_unordered = items_unordered or inner_unordered

        def all_names():
            return list(dict.fromkeys(name for slot in slots for name in slot))

        if unordered_group:
            return [all_names()], excluded, items_unordered
        unordered = items_unordered if kind in ("Sequence", "Group") else True
        if len(slots) > 1:
            occurs = fields.get("Occurs")
            repeatable = False
            for entry in occurs if isinstance(occurs, list) else []:
                most = entry.get("Max") if isinstance(entry, dict) else None
                once = isinstance(most, int) and not isinstance(most, bool) and most == 1
                repeatable = repeatable or not once
            if repeatable:
                names = all_names()
                excluded.update(names)
                slots = [names]
        return slots, excluded, unordered

    def add_particle_children(self, particle, children: dict) -> None:
        """Children that a type with an unresolved base names only in its
        content model (the properties of content controls and custom XML):
        each element name not listed yet gets the one type id its content
        model gives it, when that type id is the only one."""
        named: dict[tuple[str, str], set[str]] = {}
        pending = [particle]
        while pending:
            node = pending.pop()
            if not isinstance(node, dict):
                continue
            name = node.get("Name")
            if isinstance(name, str):
                named.setdefault(self.element_name(type_element(name)), set()).add(name)
                continue
            items = node.get("Items")
            if isinstance(items, list):
                pending.extend(items)
        for child_name, type_ids in named.items():
            if child_name not in children and len(type_ids) == 1:
                children[child_name] = next(iter(type_ids))

    def slot_table(self, particle) -> dict[tuple[str, str], int]:
        slots, excluded, unordered = self.particle_slots(particle)
        table: dict[tuple[str, str], int] = {}
        if unordered:
            return table
        marked = set()
        for index, slot in enumerate(slots):
            for name in slot:
                if name in table:
                    marked.add(name)
                table[name] = index
        for name in marked | excluded:
            table.pop(name, None)
        return table

    def serialise(self) -> bytes:
        header_words = 3 + 2 * len(TABLES) + 3
        words: list[int] = [MAGIC, FORMAT, len(TABLES)]
        body: list[int] = []
        for name, width in TABLES:
            records = self.tables[name]
            if any(len(record) != width for record in records):
                fail(f"table {name}: a record is not {width} words wide")
            words += [header_words + len(body), len(records)]
            for record in records:
                body.extend(record)
        words += [4 * (header_words + len(body)), len(self.pool), len(self.raw)]
        if len(words) != header_words:
            fail("header size mismatch")
        return struct.pack(f"<{len(words) + len(body)}I", *words, *body) + bytes(self.pool)


def main(argv: list[str]) -> None:
    if len(argv) != 3:
        fail("usage: compact_schema.py SCHEMA_JSON OUTPUT_IMAGE")
    raw = Path(argv[1]).read_bytes()
    data = json.loads(raw)
    image = Image(data, raw).build()
    output = Path(argv[2])
    output.parent.mkdir(parents=True, exist_ok=True)
    temporary = output.with_suffix(output.suffix + ".tmp")
    temporary.write_bytes(image)
    temporary.replace(output)


if __name__ == "__main__":
    main(sys.argv)
