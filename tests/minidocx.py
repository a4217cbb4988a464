"""Builds small DOCX packages in memory with zipfile: a main document part,
any further parts with their content types, and relationship parts given as
lists of (id, type, target[, mode])."""

from __future__ import annotations

import io
import zipfile

from helpers import REL, STRICT_REL, W  # noqa: F401  (re-exported for the tests)

CT = "application/vnd.openxmlformats-officedocument.wordprocessingml."
MAIN_CT = CT + "document.main+xml"
RELS_CT = "application/vnd.openxmlformats-package.relationships+xml"

DOCUMENT = (
    f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>Body</w:t></w:r></w:p></w:body></w:document>'
).encode()


def rels_xml(relationships, padding: int = 0) -> bytes:
    records = []
    for r in relationships:
        rid, rtype, target, *mode = r
        extra = f' TargetMode="{mode[0]}"' if mode else ""
        records.append(f'<Relationship Id="{rid}" Type="{rtype}" Target="{target}"{extra}/>')
    pad = f"<!--{'x' * padding}-->" if padding else ""
    return (
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + "".join(records)
        + pad
        + "</Relationships>"
    ).encode()


def content_types(overrides: dict[str, str], padding: int = 0) -> bytes:
    records = "".join(
        f'<Override PartName="{name}" ContentType="{ct}"/>' for name, ct in overrides.items()
    )
    pad = f"<!--{'x' * padding}-->" if padding else ""
    return (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        f'<Default Extension="rels" ContentType="{RELS_CT}"/>'
        '<Default Extension="xml" ContentType="application/xml"/>' + records + pad + "</Types>"
    ).encode()


# Every entry carries this time: a fixture is the same bytes whenever it is
# built, so tests may compare packages built at different moments. (An even
# second, as a DOS time holds; not the writer's 1980 default for new entries,
# so a kept time stays told apart from a new one.)
ENTRY_TIME = (2024, 5, 6, 7, 8, 10)


def add_entry(archive: zipfile.ZipFile, name: str, data: bytes, compress_type=None) -> None:
    """`writestr` with ENTRY_TIME in place of the clock's time, the other
    fields as `writestr` sets them for a name."""
    info = zipfile.ZipInfo(name, ENTRY_TIME)
    info.compress_type = archive.compression if compress_type is None else compress_type
    info.external_attr = (0o40775 << 16 | 0x10) if name.endswith("/") else 0o600 << 16
    archive.writestr(info, data)


def build(
    parts: dict[str, tuple[str, bytes]] | None = None,
    rels: dict[str, list] | None = None,
    main: str = "/word/document.xml",
    document: bytes = DOCUMENT,
    office_type: str = REL + "officeDocument",
    rels_padding: dict[str, int] | None = None,
    types_padding: int = 0,
) -> bytes:
    """`parts`: name -> (content type, bytes); `rels`: source ("/" or a part
    name) -> relationships; the package relationship to `main` comes first."""
    parts = {main: (MAIN_CT, document), **(parts or {})}
    rels = dict(rels or {})
    rels["/"] = [("rIdMain", office_type, main.lstrip("/"))] + list(rels.get("/", []))
    rels_padding = rels_padding or {}
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        add_entry(
            archive,
            "[Content_Types].xml",
            content_types({n: ct for n, (ct, _) in parts.items()}, types_padding),
        )
        for source, relationships in rels.items():
            if source == "/":
                name = "_rels/.rels"
            else:
                folder, _, file = source.lstrip("/").rpartition("/")
                name = f"{folder}/_rels/{file}.rels" if folder else f"_rels/{file}.rels"
            add_entry(archive, name, rels_xml(relationships, rels_padding.get(source, 0)))
        for name, (_, data) in parts.items():
            add_entry(archive, name.lstrip("/"), data)
    return buffer.getvalue()
