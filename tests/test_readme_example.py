"""The example of the README's "What it does" section, taken from README.md as
it stands: it runs on every document of both corpora, reports what it refuses
in the way it says (the refusals are pinned per document in
corpus_outcomes.json), leaves in its saved files the text its edits and the
comparison promise, and passes mypy --strict against the type stub.

Few documents hold the words the example looks for, so each document also
runs a variant that looks for "the" and "and": there the edits, the
comparison and their refusals are met on most documents."""

from __future__ import annotations

import contextlib
import io
from pathlib import Path

import pytest

import minidocx
import quorvel._core as core
from corpus_outcomes import completed, stopped
from helpers import CORPUS, FEATURES, REL, R, W

ROOT = Path(__file__).resolve().parents[1]
DOCUMENTS = sorted(CORPUS.glob("*.docx")) + sorted(FEATURES.glob("*.docx"))
# The words the example finds, then replaces with "final" and "July".
WORDS = ("draft", "June")
VARIANTS = {"README example": WORDS, "README example, common words": ("the", "and")}


def example() -> str:
    """The first indented code block after the "## What it does" heading."""
    lines = (ROOT / "README.md").read_text(encoding="utf-8").split("\n")
    block: list[str] = []
    for line in lines[lines.index("## What it does") + 1 :]:
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:])
        elif block:
            break
    return "\n".join(block).strip() + "\n"


def substituted(code: str, old: str, new: str) -> str:
    assert code.count(old) == 1, f"the example names {old} {code.count(old)} times"
    return code.replace(old, new)


def body_text(package: core.Package, view: str = "current") -> str:
    xml = package.xml(package.main_part)
    body = next(c for c in xml.element_children(xml.root) if xml.qname(c) == (W, "body"))
    return core.NativeStory(xml, body, view).text


@pytest.mark.parametrize("sweep", VARIANTS)
@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_readme_example_on_corpus(path, sweep, tmp_path, monkeypatch):
    first, second = VARIANTS[sweep]
    code = substituted(example(), '"report.docx"', repr(str(path)))
    code = substituted(
        substituted(code, f'"{WORDS[0]}"', f'"{first}"'), f'"{WORDS[1]}"', f'"{second}"'
    )
    data = path.read_bytes()
    try:
        original = core.Package(data)
    except ValueError as error:
        # As its first line says: a package that does not open raises there.
        with pytest.raises(ValueError) as raised:
            exec(compile(code, "README example", "exec"), {"__name__": "readme_example"})
        assert str(raised.value) == str(error)
        return
    monkeypatch.chdir(tmp_path)
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        exec(compile(code, "README example", "exec"), {"__name__": "readme_example"})
    lines = output.getvalue().splitlines()
    stops = [line for line in lines if line.startswith("refused:") or line == "no body story"]
    saved = sorted(p.name for p in tmp_path.iterdir())

    try:
        xml = original.xml(original.main_part)
    except ValueError:
        assert stops == [lines[-1]] and saved == []
        stopped(sweep, path, "; ".join(stops))
        return
    if xml.qname(xml.root) != (W, "document"):
        assert lines == ["no body story"] and saved == []
        stopped(sweep, path, "; ".join(stops))
        return
    assert lines[-1].endswith(" validation issues") and "edited.docx" in saved
    if stops:
        stopped(sweep, path, "; ".join(stops))
        return
    # Ran through: the comparison holds the plain edit as tracked changes,
    # and the saved copy both edits, the tracked one in its current view.
    text = body_text(original)
    edited = text.replace(first, "final", 1)
    changes = core.Package((tmp_path / "changes.docx").read_bytes())
    assert (body_text(changes, "original"), body_text(changes)) == (text, edited)
    saved_text = body_text(core.Package((tmp_path / "edited.docx").read_bytes()))
    assert saved_text == edited.replace(second, "July", 1)
    completed(sweep, path)


def test_readme_example_reports_a_missing_part(tmp_path, monkeypatch):
    """A relationship to a part the package lacks (an image or header lost
    in a damaged copy) makes the comparison raise KeyError: the example
    reports it and goes on, keeping its plain edit."""
    section = '<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/></w:sectPr>'
    main = (
        f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body><w:p><w:r>'
        f"<w:t>The draft of June</w:t></w:r></w:p>{section}</w:body></w:document>"
    ).encode()
    rels = {"/word/document.xml": [("rIdH", REL + "header", "header1.xml")]}
    (tmp_path / "damaged.docx").write_bytes(minidocx.build(document=main, rels=rels))
    code = substituted(example(), '"report.docx"', repr(str(tmp_path / "damaged.docx")))
    monkeypatch.chdir(tmp_path)
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        exec(compile(code, "README example", "exec"), {"__name__": "readme_example"})
    assert output.getvalue().splitlines() == [
        "The draft of June",
        "refused: 'No such OPC part: /word/header1.xml'",
        "1 validation issues",
    ]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["damaged.docx", "edited.docx"]
    assert body_text(core.Package((tmp_path / "edited.docx").read_bytes())) == "The final of June"


def test_readme_example_passes_mypy_strict(tmp_path, monkeypatch):
    api = pytest.importorskip("mypy.api")
    source = tmp_path / "readme_example.py"
    source.write_text(example(), encoding="utf-8")
    # The stub of the repository, not whatever package is installed.
    monkeypatch.setenv("MYPYPATH", str(ROOT / "python"))
    report, errors, status = api.run(
        ["--strict", "--cache-dir", str(tmp_path / "cache"), str(source)]
    )
    assert status == 0, report + errors
