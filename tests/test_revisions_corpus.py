"""Real documents with tracked changes: every story lists and describes its
revisions, and accepting or rejecting all of them either gives the story's
current or original text or is refused, before any change, with one of the
refusals of unsupported markup."""

from pathlib import Path

import pytest

from helpers import DATA, FEATURES
from quorvel._core import (
    NativeStory,
    Package,
    package_stories,
    revision_ids,
    revision_info,
    revision_properties,
    revisions_apply,
)

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

INLINE_ONLY = "Only inline insertion/deletion wrappers directly in paragraphs are supported"
PAYLOAD = "Revision contains an unsupported run payload"
RUN_PROPERTIES = "Run-property revisions are unsupported"
NESTED = "Revision contains nested revisions or unsupported non-run content"
CONTEXT = "Paragraph or table revision context is unsupported"
OPAQUE = "Editing inside fields, content controls or other opaque containers is unsupported"

# What accepting every revision of each story meets: None when it succeeds.
EXPECTED = {
    "corpus/macword2011-track-insdel.docx": {None},
    "corpus/word2007-track-insdel-rprchange.docx": {CONTEXT},
    # moves
    "corpus/word2010-track-moves-insdel-rprchange.docx": {INLINE_ONLY},
    "corpus/word2013-all-features.docx": {INLINE_ONLY},
    "corpus/word2013-comments-replies-tracked.docx": {None},
    "corpus/word2013-track-many-insdel-content-controls.docx": {PAYLOAD, INLINE_ONLY},
    "corpus/word2013preview-comments-replies-trackchanges-notes-textboxes.docx": {
        PAYLOAD,
        RUN_PROPERTIES,
        NESTED,
        None,
    },
    "corpus-features/comments-sample-15-12-01--comment020.docx": {INLINE_ONLY},
    "corpus-features/comments-sample-15-12-01--comment024.docx": {None},
    "corpus-features/comments-sample-15-12-01--comment025.docx": {None},
    "corpus-features/comments-sample-15-12-01--comment042.docx": {
        PAYLOAD,
        RUN_PROPERTIES,
        NESTED,
        None,
    },
    "corpus-features/comments-sample-15-12-01--comment043.docx": {None},
    "corpus-features/comments-sample-15-12-01--comment051.docx": {None},
    "corpus-features/hyperlink--632399964516872542-1.docx": {None},
    "corpus-features/footer-header--backgroundreport-the-working-group-on-internet-governance.docx": {
        INLINE_ONLY
    },
    "corpus-features/mixed-features--backgroundreport-the-working-group-on-internet-governance.docx": {
        INLINE_ONLY
    },
    "corpus-features/track-change--trackchange.docx": {None},
    # no revision markup in any story
    "corpus-features/revision--revision.docx": set(),
}
DESCRIBE_REFUSALS = {INLINE_ONLY, PAYLOAD, RUN_PROPERTIES, NESTED, CONTEXT, OPAQUE}


def word_stories(package):
    for part, node in package_stories(package):
        if part.xml.qname(node)[0] == W:
            yield part.uri, node


def outcome(data, uri, node, accept):
    """(text before in the matching view, text after or None, refusal or None)."""
    xml = Package(data).xml(uri)
    story = NativeStory(xml, node)
    view = NativeStory(xml, node, "current" if accept else "original").text
    before = xml.bytes()
    try:
        revisions_apply(story, accept)
    except NotImplementedError as refused:
        assert xml.bytes() == before and xml.revision == 0
        return view, None, str(refused)
    return view, NativeStory(xml, node).text, None


@pytest.mark.parametrize("name", EXPECTED)
def test_tracked_documents(name):
    data = (DATA / name).read_bytes()
    package = Package(data)
    met = set()
    for uri, node in word_stories(package):
        xml = package.xml(uri)
        ids = revision_ids(NativeStory(xml, node))
        if not ids:
            continue
        for revision in ids:
            try:
                text, mark = revision_info(xml, revision)
                assert "\ufffc" not in text and mark == (
                    text == "\n" and not xml.qname(revision)[1].endswith("Change")
                )
            except NotImplementedError as refused:
                assert str(refused) in DESCRIBE_REFUSALS
            if xml.qname(revision)[1] in ("rPrChange", "pPrChange"):
                try:
                    properties, snapshot = revision_properties(xml, revision)
                    assert xml.parent(snapshot) == revision and xml.parent(revision) == properties
                except NotImplementedError:
                    pass
        for accept in (True, False):
            view, after, refused = outcome(data, uri, node, accept)
            if refused is None:
                assert after == view
                if accept:
                    met.add(None)
            else:
                assert refused in DESCRIBE_REFUSALS
                if accept:
                    met.add(refused)
    assert met == EXPECTED[name]


def test_every_tracked_feature_document_is_covered():
    named = {
        p.name for p in FEATURES.glob("*.docx") if p.name.startswith(("revision-", "track-change-"))
    }
    assert named <= {Path(name).name for name in EXPECTED}
