"""Builds the embedded schema JSON from the published SDK schema data.

Usage: generate_schema.py VOCABULARY_DIR OUTPUT_JSON

VOCABULARY_DIR holds sdk-data/ (the SDK's data/ folder), sdk-source.json
(the revision it came from), xsd/ and README.md (the value types of the
simple types that the XSD set does not define). The output is one compact
JSON object with sorted keys followed by a line feed, plain ASCII.
"""

from __future__ import annotations

import json
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

XSD = "http://www.w3.org/2001/XMLSchema"

# Base classes of the SDK's own object model: a type deriving from one of
# these has no base in the data.
GENERIC_BASE_PREFIX = "OpenXml"

# XSD built-in types that map to a value type other than StringValue.
BUILTIN_VALUE_TYPES = {
    "int": "Int32Value",
    "unsignedInt": "UInt32Value",
    "long": "Int64Value",
    "integer": "IntegerValue",
    "nonNegativeInteger": "IntegerValue",
    "positiveInteger": "IntegerValue",
    "nonPositiveInteger": "IntegerValue",
    "negativeInteger": "IntegerValue",
    "double": "DoubleValue",
    "boolean": "BooleanValue",
    "base64Binary": "Base64BinaryValue",
    "hexBinary": "HexBinaryValue",
    "dateTime": "DateTimeValue",
    "decimal": "DecimalValue",
    "float": "SingleValue",
    "short": "Int16Value",
    "byte": "SByteValue",
    "unsignedByte": "ByteValue",
    "unsignedShort": "UInt16Value",
    "unsignedLong": "UInt64Value",
}


def fail(message: str) -> None:
    sys.exit(f"generate_schema.py: {message}")


def load(path: Path):
    with path.open(encoding="utf-8-sig") as handle:
        return json.load(handle)


def upper_first(text: str) -> str:
    return text[:1].upper() + text[1:]


def split_qname(qname: str) -> tuple[str, str]:
    prefix, colon, local = qname.partition(":")
    return (prefix, local) if colon else ("", qname)


def element_part(type_id: str) -> str:
    return type_id[type_id.rfind("/") + 1 :]


def type_prefix(type_id: str) -> str:
    """Prefix of the element, or of the complex type for an abstract type."""
    element = element_part(type_id)
    return split_qname(element if element else type_id[: type_id.rfind("/")])[0]


class Vocabulary:
    def __init__(self, root: Path) -> None:
        self.root = root
        self.sdk = root / "sdk-data"
        if not self.sdk.is_dir():
            fail(f"no sdk-data/ folder under {root}")
        self.namespaces = {
            entry["Prefix"]: entry["Uri"] for entry in load(self.sdk / "namespaces.json")
        }
        self.prefix_of_uri = {uri: prefix for prefix, uri in self.namespaces.items()}
        self.code_namespaces = {
            entry["Prefix"]: entry["Namespace"]
            for entry in load(self.sdk / "typed" / "namespaces.json")
        }
        self.schema_files = sorted((self.sdk / "schemas").glob("*.json"))
        if not self.schema_files:
            fail(f"no schema files under {self.sdk / 'schemas'}")

    def code_namespace(self, prefix: str) -> str:
        return self.code_namespaces.get(prefix, "")

    # Types -------------------------------------------------------------

    def collect_types(self):
        """Every type id with the occurrences (file, index, entry) in file order."""
        occurrences: dict[str, list[tuple[str, int, dict, str]]] = {}
        for path in self.schema_files:
            data = load(path)
            file_prefix = self.prefix_of_uri.get(data.get("TargetNamespace", ""), "")
            for index, entry in enumerate(data.get("Types", [])):
                occurrences.setdefault(entry["Name"], []).append(
                    (path.name, index, entry, file_prefix)
                )
        for name, found in occurrences.items():
            first = found[0][2]
            if any(other[2] != first for other in found[1:]):
                fail(f"type {name} differs between schema files")
        return occurrences

    def build_types(self):
        occurrences = self.collect_types()
        # Abstract types by class name and file: a derived type's base is the
        # abstract type of that class in its own file, else in any file.
        abstract_by_file: dict[tuple[str, str], str] = {}
        abstract_by_class: dict[str, str] = {}
        for name, found in occurrences.items():
            for file_name, _, entry, _ in found:
                if entry.get("IsAbstract"):
                    abstract_by_file.setdefault((file_name, entry["ClassName"]), name)
                    abstract_by_class.setdefault(entry["ClassName"], name)

        types = {}
        for name, found in occurrences.items():
            prefix = type_prefix(name)
            chosen = next((item for item in found if item[3] == prefix), found[0])
            file_name, index, entry, _ = chosen
            base_class = entry.get("BaseClass", "")
            base = abstract_by_file.get((file_name, base_class)) or abstract_by_class.get(
                base_class
            )
            if base == name:
                base = None
            unresolved = None
            if base is None and base_class and not base_class.startswith(GENERIC_BASE_PREFIX):
                unresolved = base_class
            types[name] = {
                "entry": entry,
                "file": file_name,
                "index": index,
                "base": base,
                "unresolved_base": unresolved,
            }

        result = {}
        for name, item in types.items():
            entry = item["entry"]
            attributes = []
            # A derived type carries the attributes of its abstract bases
            # (outermost first), then its own.
            chain = []
            base = item["base"]
            seen = {name}
            while base is not None and base not in seen:
                seen.add(base)
                chain.append(base)
                base = types[base]["base"]
            for ancestor in reversed(chain):
                attributes.extend(
                    attribute_entry(a) for a in types[ancestor]["entry"].get("Attributes", [])
                )
            attributes.extend(attribute_entry(a) for a in entry.get("Attributes", []))
            result[name] = {
                "qname": element_part(name),
                "attributes": attributes,
                "base": item["base"],
                "children": [child["Name"] for child in entry.get("Children", [])],
                "class_name": entry.get("ClassName", ""),
                "is_abstract": bool(entry.get("IsAbstract", False)),
                "is_leaf": bool(entry.get("IsLeafElement", False)),
                "is_text": bool(entry.get("IsLeafText", False)),
                "namespace": self.code_namespace(type_prefix(name)),
                "particle": entry.get("Particle"),
                "source": {
                    "path": f"data/schemas/{item['file']}",
                    "pointer": f"/Types/{item['index']}",
                },
                "unresolved_base": item["unresolved_base"],
                "validators": entry.get("Validators", []),
                "version": entry.get("Version", "Office2007"),
            }
        return result

    # Enumerations ------------------------------------------------------

    def build_enums(self):
        enums = {}
        for path in self.schema_files:
            data = load(path)
            target = data.get("TargetNamespace", "")
            for entry in data.get("Enums", []):
                key = entry["Type"]
                code_namespace = self.code_namespace(split_qname(key)[0])
                record = {
                    "Type": key,
                    "Name": entry["Name"],
                    "full_name": f"{code_namespace}.{entry['Name']}",
                    "namespace": code_namespace,
                    "source": {"path": f"data/schemas/{path.name}", "target_namespace": target},
                    "Facets": entry.get("Facets", []),
                }
                for optional in ("Summary", "Version"):
                    if optional in entry:
                        record[optional] = entry[optional]
                if key in enums and enums[key] != record:
                    fail(f"enumeration {key} differs between schema files")
                enums[key] = record
        return enums

    # Simple types ------------------------------------------------------

    def readme_value_types(self) -> dict[str, str]:
        table = {}
        readme = self.root / "README.md"
        if not readme.is_file():
            return table
        row = re.compile(
            r"^\|\s*([A-Za-z0-9_]+:[A-Za-z0-9_.\-]+)\s*\|\s*([A-Za-z0-9<>]+Value[A-Za-z<>]*)\s*\|\s*$"
        )
        for line in readme.read_text(encoding="utf-8").splitlines():
            match = row.match(line)
            if match:
                table[match.group(1)] = match.group(2)
        return table

    def xsd_simple_types(self):
        """(namespace URI, local name) -> (element, namespace bindings of its file)."""
        found = {}
        for path in sorted((self.root / "xsd").glob("*.xsd")):
            bindings = {}
            for _, (prefix, uri) in ET.iterparse(path, events=["start-ns"]):
                bindings.setdefault(prefix, uri)
            tree = ET.parse(path)
            schema = tree.getroot()
            target = schema.get("targetNamespace", "")
            for simple in schema.findall(f"{{{XSD}}}simpleType"):
                name = simple.get("name")
                if name:
                    found.setdefault((target, name), (simple, bindings, target))
        return found

    def value_type_from_xsd(self, qname: str, definitions) -> str | None:
        prefix, local = split_qname(qname)
        uri = self.namespaces.get(prefix)
        if uri is None:
            return None
        key = (uri, local)
        for _ in range(64):  # derivation chains are short; this bounds a cycle
            if key[0] == XSD:
                return BUILTIN_VALUE_TYPES.get(key[1], "StringValue")
            if key not in definitions:
                return None
            simple, bindings, target = definitions[key]
            restriction = simple.find(f"{{{XSD}}}restriction")
            union = simple.find(f"{{{XSD}}}union")
            if simple.find(f"{{{XSD}}}list") is not None:
                return "StringValue"
            if restriction is not None and restriction.get("base"):
                reference = restriction.get("base")
            elif union is not None and union.get("memberTypes"):
                reference = union.get("memberTypes").split()[0]
            elif union is not None:
                inner = union.find(f"{{{XSD}}}simpleType")
                if inner is None:
                    return None
                definitions = dict(definitions)
                definitions[("", "#anonymous")] = (inner, bindings, target)
                key = ("", "#anonymous")
                continue
            else:
                return None
            ref_prefix, ref_local = split_qname(reference)
            ref_uri = bindings.get(ref_prefix, target if ref_prefix == "" else None)
            if ref_uri is None:
                return None
            key = (ref_uri, ref_local)
        return None

    def build_simple_types(self, types, enums):
        names = set()

        def visit(validators):
            for validator in validators or []:
                name = validator.get("Type")
                if isinstance(name, str) and name and name not in enums:
                    names.add(name)

        for entry in types.values():
            visit(entry["validators"])
            for attribute in entry["attributes"]:
                visit(attribute.get("Validators"))
        definitions = self.xsd_simple_types()
        table = self.readme_value_types()
        result = {}
        for name in sorted(names):
            value_type = self.value_type_from_xsd(name, definitions)
            if value_type is None:
                value_type = table.get(name)
            if value_type is None:
                fail(f"no value type for simple type {name}")
            result[name] = value_type
        return result

    # Whole text --------------------------------------------------------

    def build(self):
        types = self.build_types()
        enums = self.build_enums()
        parts = {}
        for path in sorted((self.sdk / "parts").glob("*.json")):
            part = load(path)
            parts[part["Name"]] = part
        source = load(self.root / "sdk-source.json")
        return {
            "enums": enums,
            "namespaces": self.namespaces,
            "parts": parts,
            "semantics": load(self.sdk / "schematrons.json"),
            "simple_types": self.build_simple_types(types, enums),
            "source": source,
            "types": types,
        }


def attribute_entry(attribute: dict) -> dict:
    entry = {
        "PropertyName": attribute.get("PropertyName")
        or upper_first(split_qname(attribute["QName"])[1]),
        "QName": attribute["QName"],
        "Type": attribute["Type"],
    }
    for optional in ("Version", "Validators", "PropertyComments"):
        if optional in attribute:
            entry[optional] = attribute[optional]
    return entry


def main(argv: list[str]) -> None:
    if len(argv) != 3:
        fail("usage: generate_schema.py VOCABULARY_DIR OUTPUT_JSON")
    data = Vocabulary(Path(argv[1])).build()
    text = json.dumps(data, sort_keys=True, separators=(",", ":"), ensure_ascii=True) + "\n"
    output = Path(argv[2])
    output.parent.mkdir(parents=True, exist_ok=True)
    temporary = output.with_suffix(output.suffix + ".tmp")
    temporary.write_text(text, encoding="ascii")
    temporary.replace(output)


if __name__ == "__main__":
    main(sys.argv)
