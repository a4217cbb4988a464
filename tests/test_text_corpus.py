"""Real documents: every story of every corpus document that opens projects
in both views, and the text of body paragraphs made only of plain runs
equals what the standard library's XML parser reads from the same part.
Where a document is refused or a check does not apply to it, the outcome is
pinned in corpus_outcomes.json."""

import io
import zipfile
from xml.etree import ElementTree

import pytest

import quorvel._core as core
from corpus_outcomes import Stop, pinned, refusal
from helpers import CORPUS, FEATURES
from text_helpers import W

DOCUMENTS = sorted(CORPUS.glob("*.docx")) + sorted(FEATURES.glob("*.docx"))
Q = "{" + W + "}"


def opened(path):
    try:
        return core.Package(path.read_bytes())
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error


def stories(package):
    try:
        return core.package_stories(package)
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: f"{p.parent.name}/{p.name}")
@pinned("text: stories in both views")
def test_every_story_projects_in_both_views(path):
    package = opened(path)
    for part, element in stories(package):
        xml = part.xml
        if xml.qname(element)[0] != W:  # Strict documents: not WordprocessingML stories here
            with pytest.raises(ValueError, match="^Expected a Word story container or paragraph$"):
                core.NativeStory(xml, element)
            continue
        for view in ("current", "original"):
            story = core.NativeStory(xml, element, view)
            text = story.text
            if text:
                assert story.range(0, len(text)).text == text


def plain_text(paragraph):
    """The projected text of a paragraph made only of plain runs, else None."""
    out = []
    for child in paragraph:
        if child.tag == Q + "pPr":
            continue
        if child.tag != Q + "r":
            return None
        for item in child:
            if item.tag == Q + "rPr":
                continue
            if item.tag == Q + "t" and len(item) == 0:
                out.append(item.text or "")
            elif item.tag == Q + "tab" and not item.attrib:
                out.append("\t")
            elif item.tag == Q + "br" and Q + "type" not in item.attrib:
                out.append("\v")
            else:
                return None
    return "".join(out)


@pytest.mark.parametrize("path", sorted(CORPUS.glob("*.docx")), ids=lambda p: p.name)
@pinned("text: plain paragraphs as the standard parser reads them")
def test_plain_paragraph_text_matches_the_standard_parser(path):
    package = opened(path)
    main = package.main_part
    with zipfile.ZipFile(path) as archive:
        try:
            tree = ElementTree.fromstring(archive.read(main.lstrip("/")))
        except ElementTree.ParseError as error:
            raise Stop(f"the standard parser refuses the main part: {error}") from error
    body = tree.find(Q + "body")
    if body is None:
        raise Stop("no body")
    expected = [plain_text(p) for p in body.findall(Q + "p")]
    xml = package.xml(main)
    body_id = next(i for i in xml.element_ids() if tuple(xml.qname(i)) == (W, "body"))
    paragraphs = [i for i in xml.element_children(body_id) if tuple(xml.qname(i)) == (W, "p")]
    assert len(paragraphs) == len(expected)
    compared = 0
    for node, text in zip(paragraphs, expected, strict=True):
        if text is None:
            continue
        assert core.NativeStory(xml, node).text == text
        compared += 1
    if not compared:
        raise Stop("no plain paragraphs")


def body_story(package):
    xml = package.xml(package.main_part)
    body = next((i for i in xml.element_ids() if tuple(xml.qname(i)) == (W, "body")), None)
    return xml, body


@pytest.mark.parametrize("path", sorted(CORPUS.glob("*.docx")), ids=lambda p: p.name)
@pinned("text: replacing across paragraphs")
def test_replacing_across_real_paragraphs(path):
    package = opened(path)
    try:
        xml, body = body_story(package)
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error
    if body is None:
        raise Stop("no WordprocessingML body")
    story = core.NativeStory(xml, body)
    text = story.text
    done = None
    for i, char in enumerate(text):
        if char != "\n":
            continue
        start = i - 1 if i > 0 and text[i - 1] != "\n" else i
        end = i + 2 if i + 1 < len(text) and text[i + 1] != "\n" else i + 1
        try:
            story.range(start, end).replace("Q")
        except NotImplementedError:
            continue
        except ValueError as error:
            if "read-only" in str(error):
                raise Stop(refusal(error)) from error
            raise
        done = text[:start] + "Q" + text[end:]
        break
    if done is None:
        raise Stop("no editable pair of paragraphs")
    assert story.text == done
    data = package.bytes()
    main = package.main_part.lstrip("/")
    with zipfile.ZipFile(path) as before, zipfile.ZipFile(io.BytesIO(data)) as after:
        assert sorted(before.namelist()) == sorted(after.namelist())
        for name in before.namelist():
            if name != main:
                assert before.read(name) == after.read(name), name
        ElementTree.fromstring(after.read(main))
    reopened = core.Package(data)
    xml, body = body_story(reopened)
    assert core.NativeStory(xml, body).text == done
