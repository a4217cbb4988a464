"""Small WordprocessingML trees for the text-model suites: a body or a
paragraph written in a compact form, and the probe module of the text
model's internal services."""

from __future__ import annotations

from helpers import probe_module
from quorvel._core import NativeStory

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
OBJ = "\ufffc"


def body(inner: str, root: str = "body") -> bytes:
    """A w:`root` holding `inner`; w and w14 are bound on it."""
    return f'<w:{root} xmlns:w="{W}" xmlns:w14="{W14}">{inner}</w:{root}>'.encode()


def para(inner: str, attrs: str = "") -> str:
    return f"<w:p{attrs}>{inner}</w:p>"


def run(text: str, props: str = "") -> str:
    return f'<w:r>{props}<w:t xml:space="preserve">{text}</w:t></w:r>'


def probe():
    return probe_module("text")


def ids(xml, qname: str) -> list[int]:
    """Ids of the W elements "w:local" (or of `qname` as (uri, local)), in
    document order."""
    name = (W, qname[2:]) if isinstance(qname, str) else tuple(qname)
    return [i for i in xml.element_ids() if tuple(xml.qname(i)) == name]


def texts(xml) -> list[str]:
    """The text of every paragraph of `xml`, in document order."""
    return [NativeStory(xml, p).text for p in ids(xml, "w:p")]
