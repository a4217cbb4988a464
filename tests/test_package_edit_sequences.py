"""Long mixed sequences of part and relationship edits, generated from fixed
seeds and checked against a model kept in plain Python dicts: every call
answers as the model says (refused calls change nothing), and the written
package reopens well formed with the model's parts, content types and
relationships. Writing in the middle of a sequence gives the same final
bytes as writing only at its end."""

import io
import posixpath
import random
import zipfile

import pytest

import quorvel._core as core
from helpers import CT_NS, MAIN_TYPE, REL, RELS_NS

RELS_TYPE = "application/vnd.openxmlformats-package.relationships+xml"
OFFICE = REL + "officeDocument"
MAIN = "/word/document.xml"
FOLDERS = ["/word", "/word/media", "/custom", ""]


def rels_name(source):
    if source == "/":
        return "/_rels/.rels"
    folder, _, file = source.rpartition("/")
    return f"{folder}/_rels/{file}.rels"


def resolve(source, target):
    folder = posixpath.dirname(source) if source != "/" else "/"
    return posixpath.normpath(posixpath.join(folder, target))


class Model:
    """What the package should hold: parts (lower-cased name -> [stored
    name, content type]) and relationships (lower-cased source -> list of
    [id, type, target, mode] in record order)."""

    def __init__(self):
        self.parts = {MAIN: [MAIN, MAIN_TYPE]}
        self.rels = {"/": [["rId1", OFFICE, "word/document.xml", "Internal"]]}
        # Names once known keep their first letter case (removed ones too).
        self.stored = {MAIN: MAIN}

    def present(self, name):
        return name.lower() in self.parts

    def relationships(self, source):
        return self.rels.get(source.lower(), [])

    def free_id(self, source):
        used = {r[0] for r in self.relationships(source)}
        n = 1
        while f"rId{n}" in used:
            n += 1
        return f"rId{n}"

    def add_part(self, name, content_type):
        stored = self.stored.setdefault(name.lower(), name)
        self.parts[name.lower()] = [stored, content_type]

    def add_relationship(self, source, record):
        key = source.lower()
        if key not in self.rels:
            self.rels[key] = []
            if source != "/":
                name = rels_name(self.parts[key][0])
                self.stored.setdefault(name.lower(), name)
        self.rels[key].append(record)

    def remove_relationship(self, source, rid):
        self.rels[source.lower()] = [r for r in self.relationships(source) if r[0] != rid]

    def remove_part(self, name):
        key = name.lower()
        del self.parts[key]
        self.rels.pop(key, None)
        for source, records in self.rels.items():
            records[:] = [
                r for r in records if r[3] != "Internal" or resolve(source, r[2]).lower() != key
            ]


def calls(seed, steps):
    """A deterministic sequence of (method, args, expected) where expected is
    the result, or the exception class and message of a refusal."""
    rng = random.Random(seed)
    model = Model()
    counter = 0

    def some_part():
        return rng.choice([p[0] for p in model.parts.values()])

    for _ in range(steps):
        roll = rng.random()
        if roll < 0.3:
            counter += 1
            folder = rng.choice(FOLDERS)
            name = f"{folder}/item{counter % 60}.{rng.choice(['bin', 'xml', 'PNG'])}"
            if rng.random() < 0.15:
                name = some_part().upper()  # present in another letter case
            content_type = rng.choice(["application/octet-stream", "image/png", "text/x&y"])
            if rng.random() < 0.05:
                content_type = "no slash"
            args = (name, content_type, b"payload %d" % counter)
            if model.present(name):
                yield "add_part", args, (ValueError, "OPC part already exists")
            elif content_type == "no slash":
                yield "add_part", args, (ValueError, "Invalid content type")
            else:
                model.add_part(name, content_type)
                yield "add_part", args, None
        elif roll < 0.6:
            source = rng.choice(["/", some_part(), some_part()])
            external = rng.random() < 0.25
            if external:
                target, mode = f"https://example.com/{counter}?a=1&b=2", "External"
            else:
                part = rng.choice([some_part(), "/word/missing.bin"])
                folder = posixpath.dirname(source) if source != "/" else "/"
                target = posixpath.relpath(part, folder) if rng.random() < 0.7 else part
                mode = "Internal"
            kind = REL + rng.choice(["image", "package", "hyperlink"])
            given = rng.choice([None, None, None, f"rId{rng.randint(1, 6)}", f"x{counter % 7}"])
            args = (source, kind, target, mode, given)
            rid = given or model.free_id(source)
            if mode == "Internal" and not model.present(resolve(source, target)):
                part = resolve(source, target)
                yield "add_relationship", args, (KeyError, f"No such OPC part: {part}")
            elif any(r[0] == rid for r in model.relationships(source)):
                yield (
                    "add_relationship",
                    args,
                    (ValueError, "Relationship Id already exists in this scope"),
                )
            else:
                model.add_relationship(source, [rid, kind, target, mode])
                yield "add_relationship", args, rid
        elif roll < 0.75:
            with_records = [model.parts[key][0] for key in model.rels if key in model.parts]
            source = rng.choice(["/", MAIN, some_part()] + with_records)
            records = model.relationships(source)
            if records and rng.random() < 0.85:
                rid = rng.choice(records)[0]
            else:
                rid = "rId99"
            args = (source, rid)
            record = next((r for r in records if r[0] == rid), None)
            if record is None:
                yield "remove_relationship", args, (KeyError, "No such relationship in this scope")
            elif source == "/" and record[1] == OFFICE:
                yield (
                    "remove_relationship",
                    args,
                    (ValueError, "The main officeDocument relationship cannot be removed"),
                )
            else:
                model.remove_relationship(source, rid)
                yield "remove_relationship", args, None
        elif roll < 0.87:
            name = some_part()
            if model.parts[name.lower()][0] == MAIN:
                yield "remove_part", (name,), (ValueError, "The DOCX main part cannot be removed")
            else:
                model.remove_part(name)
                yield "remove_part", (name,), None
        else:
            name = some_part()
            content_type = rng.choice(["text/plain", "application/x-y", "bad type"])
            current = model.parts[name.lower()][1]
            if content_type == current:
                yield "set_content_type", (name, content_type), None
            elif model.parts[name.lower()][0] == MAIN:
                message = "The DOCX main part content type cannot be changed"
                yield "set_content_type", (name, content_type), (ValueError, message)
            elif content_type == "bad type":
                yield "set_content_type", (name, content_type), (ValueError, "Invalid content type")
            else:
                model.parts[name.lower()][1] = content_type
                yield "set_content_type", (name, content_type), None
    yield "model", model, None


def metadata(package):
    """The content-types part and every relationship part, by name."""
    return {
        name: package.read_part(name)
        for name in package.part_names()
        if name == "/[Content_Types].xml" or "/_rels/" in name.lower()
    }


def run(seed, steps, write_every=None):
    """Runs one sequence on a new package; returns the package and the model."""
    package = core.Package(core.Package.new().bytes())
    step = 0
    for method, args, expected in calls(seed, steps):
        if method == "model":
            return package, args
        step += 1
        if isinstance(expected, tuple) and isinstance(expected[0], type):
            before = (package.part_names(), metadata(package))
            with pytest.raises(expected[0]) as caught:
                getattr(package, method)(*args)
            assert caught.value.args[0] == expected[1], (step, method, args)
            assert (package.part_names(), metadata(package)) == before, (step, method, args)
        else:
            result = getattr(package, method)(*args)
            if method == "add_relationship":
                assert result == expected, (step, args)
        if write_every and step % write_every == 0:
            package.bytes()


def check_against_model(data, model):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        assert archive.testzip() is None
    package = core.Package(data)
    parts = {name for name in package.part_names() if name != "/[Content_Types].xml"}
    expected = {stored for stored, _ in model.parts.values()}
    expected |= {
        rels_name(model.parts[source][0] if source != "/" else "/") for source in model.rels
    }
    expected = {model.stored.get(name.lower(), name) for name in expected}
    assert parts == expected
    for stored, content_type in model.parts.values():
        assert package.content_type(stored) == content_type
    for source, records in model.rels.items():
        name = model.parts[source][0] if source != "/" else "/"
        listed = [
            [r["id"], r["type"], r["target"], r["target_mode"]] for r in package.relationships(name)
        ]
        assert listed == records, name
    for name, data in metadata(package).items():
        xml = core.Xml(data)  # well formed
        namespace = CT_NS if name == "/[Content_Types].xml" else RELS_NS
        assert xml.qname(xml.root)[0] == namespace
        if name != "/[Content_Types].xml" and name != "/_rels/.rels":
            assert package.content_type(name) == RELS_TYPE


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_sequence_matches_model_and_reopens(seed):
    package, model = run(seed, 400)
    check_against_model(package.bytes(), model)


@pytest.mark.parametrize("seed", [5, 6])
def test_writing_midway_changes_no_final_byte(seed):
    once, _ = run(seed, 300)
    often, model = run(seed, 300, write_every=7)
    data = once.bytes()
    assert often.bytes() == data
    assert metadata(often) == metadata(once)
    check_against_model(data, model)


def test_many_parts_each_with_a_relationship():
    package = core.Package(core.Package.new().bytes())
    for i in range(1500):
        package.add_part(f"/word/media/image{i}.png", "image/png", b"\x89PNG")
        rid = package.add_relationship(MAIN, REL + "image", f"media/image{i}.png")
        assert rid == f"rId{i + 1}"
    for i in range(0, 1500, 3):
        package.remove_relationship(MAIN, f"rId{i + 1}")
    # Freed generated ids are taken again from the smallest up.
    assert package.add_relationship(MAIN, REL + "image", "media/image0.png") == "rId1"
    assert package.add_relationship(MAIN, REL + "image", "media/image0.png") == "rId4"
    for i in range(1, 1500, 3):
        package.remove_part(f"/word/media/image{i}.png")
    reopened = core.Package(package.bytes())
    listed = reopened.relationships(MAIN)
    assert len(listed) == 1500 - 500 - 500 + 2
    assert [r["target"] for r in listed[-2:]] == ["media/image0.png"] * 2
    assert reopened.content_type("/word/media/image2.png") == "image/png"
    assert "/word/media/image1.png" not in reopened.part_names()


def test_relationship_part_near_the_size_limit():
    # Additions are refused once the part would pass 8 MiB, and accepted
    # again after removals make room; the package still writes and reopens.
    padding = "x" * 2000
    package = core.Package(core.Package.new().bytes())
    added = []
    while True:
        target = f"https://example.com/{len(added)}/{padding}"
        try:
            added.append(package.add_relationship(MAIN, REL + "hyperlink", target, "External"))
        except ValueError as caught:
            assert caught.args[0] == "OPC metadata exceeds the 8 MiB limit"
            break
    rels_part = "/word/_rels/document.xml.rels"
    full = package.read_part(rels_part)
    assert len(full) <= 8 * 1024 * 1024 < len(full) + len(padding) + 200
    package.remove_relationship(MAIN, added[0])
    again = package.add_relationship(MAIN, REL + "hyperlink", "https://example.com/", "External")
    assert again == added[0]
    reopened = core.Package(package.bytes())
    assert len(reopened.relationships(MAIN)) == len(added)
    assert reopened.read_part(rels_part) == package.read_part(rels_part)
