"""Numbering: Level descriptions become abstract definitions with an
instance, instances are found and listed, applied to paragraphs and
restarted, with every refusal made before the first change."""

import io
import threading

import docx
import pytest

import quorvel._core as core
from minidocx import CT, REL, W, build

NUMBERING_CT = CT + "numbering+xml"


def with_numbering(body: str, document: bytes | None = None):
    xml = f'<w:numbering xmlns:w="{W}">{body}</w:numbering>'.encode()
    kwargs = {"document": document} if document else {}
    return core.Package(
        build(
            parts={"/word/numbering.xml": (NUMBERING_CT, xml)},
            rels={"/word/document.xml": [("rIdN", REL + "numbering", "numbering.xml")]},
            **kwargs,
        )
    )


def abstract(ident, *levels, extra=""):
    lvls = "".join(f'<w:lvl w:ilvl="{i}"><w:numFmt w:val="decimal"/></w:lvl>' for i in levels)
    return f'<w:abstractNum w:abstractNumId="{ident}">{extra}{lvls}</w:abstractNum>'


def num(ident, abstract_id, extra="", attrs=""):
    return (
        f'<w:num w:numId="{ident}"{attrs}><w:abstractNumId w:val="{abstract_id}"/>{extra}</w:num>'
    )


def numbering_xml(package):
    return package.read_part(core.declared_part(package, "NumberingDefinitionsPart").uri).decode()


def test_level_defaults_and_fields():
    level = core.Level()
    assert (level.format, level.text, level.start, level.indent, level.hanging, level.restart) == (
        "decimal",
        None,
        1,
        None,
        360,
        None,
    )
    level.format, level.text, level.start, level.indent, level.restart = "bullet", "", 3, 100, 0
    assert (level.format, level.text, level.start, level.indent, level.restart) == (
        "bullet",
        "",
        3,
        100,
        0,
    )
    level.indent = None
    assert level.indent is None
    with pytest.raises(TypeError):
        level.start = "1"
    with pytest.raises(TypeError):
        del level.format
    with pytest.raises(OverflowError):
        core.Level(start=2**63)
    with pytest.raises(TypeError):
        core.Level(format=None)


@pytest.mark.parametrize(
    "field,value,message",
    [
        ("text", 5, "Level.text must be str"),
        ("format", None, "Level.format must be str"),
        ("start", "1", "Level.start must be int"),
        ("hanging", None, "Level.hanging must be int"),
        ("restart", 1.5, "Level.restart must be int"),
    ],
)
def test_level_setter_refusal_leaves_the_field(field, value, message):
    level = core.Level(format="bullet", text="x", start=2, hanging=10, restart=0)
    before = getattr(level, field)
    with pytest.raises(TypeError, match=f"^{message}$"):
        setattr(level, field, value)
    assert getattr(level, field) == before


def test_level_shared_between_threads_stays_whole():
    # Threads set, read and copy (numbering_add) one Level at once. Each
    # field is only ever seen holding a value some thread wrote; an
    # interpreter without the GIL may refuse an overlapping use with the
    # borrow errors, never tear a string.
    level = core.Level(format="decimal", text="%1.")
    package = core.Package(build())
    texts = {f"%1.{'x' * n}" for n in range(8)} | {"%1."}
    formats = {"decimal", "bullet", "lowerLetter", "upperRoman"}
    refused = {"Already borrowed", "Already mutably borrowed"}
    failures = []
    start = threading.Barrier(8)

    def work(n):
        start.wait()
        for i in range(300):
            try:
                if n % 2:
                    level.text = f"%1.{'x' * ((n + i) % 8)}"
                    level.format = sorted(formats)[(n + i) % 4]
                    level.start = i
                else:
                    assert level.text in texts and level.format in formats
                    assert 0 <= level.start < 300 or level.start == 1
                    if i % 50 == 0:
                        core.numbering_add(package, [level])
            except RuntimeError as error:
                if str(error) not in refused:
                    failures.append(error)
            except Exception as error:
                failures.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert level.text in texts and level.format in formats
    assert numbering_xml(package).count("<w:abstractNum ") == 4 * 6


def test_one_default_level_creates_part():
    package = core.Package(build())
    instance = core.numbering_add(package, [core.Level()])
    assert instance.id == 1
    assert numbering_xml(package) == (
        f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0"><w:multiLevelType w:val="singleLevel"/>'
        '<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/>'
        '<w:lvlJc w:val="left"/><w:pPr><w:tabs><w:tab w:val="num" w:pos="720"/></w:tabs>'
        '<w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum>'
        '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>'
    )


def test_multilevel_bullet_empty_text_and_restart():
    package = core.Package(build())
    core.numbering_add(
        package, [core.Level(restart=0), core.Level(format="bullet"), core.Level(text="")]
    )
    text = numbering_xml(package)
    assert '<w:multiLevelType w:val="multilevel"/>' in text
    assert '<w:lvlRestart w:val="0"/><w:lvlText w:val="%1."/>' in text
    assert (
        '<w:lvl w:ilvl="1"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="\u2022"/>'
        in text
    )
    assert '<w:ind w:left="1440" w:hanging="360"/>' in text
    assert (
        '<w:lvl w:ilvl="2"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val=""/>'
        in text
    )


@pytest.mark.parametrize(
    ("levels", "message"),
    [
        ([], "Numbering needs 1\u20139 Level values"),
        ([core.Level()] * 10, "Numbering needs 1\u20139 Level values"),
        ([core.Level(format="Decimal")], "Unknown numbering format"),
        ([core.Level(start=-1)], "start must be an integer between 0 and 2147483647"),
        ([core.Level(indent=2**31)], "indent must be an integer between 0 and 2147483647"),
        ([core.Level(hanging=-1)], "hanging must be an integer between 0 and 2147483647"),
        ([core.Level(restart=1)], "restart must be an integer between 0 and 0"),
        (
            [core.Level(), core.Level(), core.Level(restart=3)],
            "restart must be an integer between 0 and 2",
        ),
    ],
)
def test_add_refusals_change_nothing(levels, message):
    data = build()
    package = core.Package(data)
    with pytest.raises(ValueError) as raised:
        core.numbering_add(package, levels)
    assert raised.value.args == (message,)
    assert package.bytes() == data


@pytest.mark.parametrize("fmt", ["bahtText", "dollarText", "custom", "ideographZodiacTraditional"])
def test_all_formats_of_the_schema_data(fmt):
    core.numbering_add(core.Package(build()), [core.Level(format=fmt)])


def test_ids_take_smallest_free_and_order():
    package = with_numbering(
        abstract(0, 0)
        + abstract(1, 0)
        + abstract(3, 0)
        + num(1, 0)
        + num(2, 1)
        + "<w:abstractNum/>"
    )
    instance = core.numbering_add(package, [core.Level()])
    assert instance.id == 3
    text = numbering_xml(package)
    assert text.index('w:abstractNumId="2"') < text.index('<w:num w:numId="1"')
    assert text.endswith('<w:num w:numId="3"><w:abstractNumId w:val="2"/></w:num></w:numbering>')


def test_unparsable_abstract_id_refuses():
    package = with_numbering('<w:abstractNum w:abstractNumId="x"/>')
    with pytest.raises(ValueError, match="^Invalid abstractNumId$"):
        core.numbering_add(package, [core.Level()])


def test_levels_argument_types():
    package = core.Package(build())
    for bad in ["abc", [core.Level(), 1], 5]:
        with pytest.raises(TypeError, match="levels"):
            core.numbering_add(package, bad)
    assert core.numbering_add(package, (core.Level(),)).id == 1


def test_get_and_items():
    package = with_numbering(abstract(0, 0) + num(4, 0) + num(7, 0))
    assert [i.id for i in core.numbering_items(package)] == [4, 7]
    instance = core.numbering_get(package, 7)
    assert instance.xml.same_state(package.xml("/word/numbering.xml"))
    assert (
        instance.definition
        == [n for n in instance.xml.element_ids() if instance.xml.qname(n) == (W, "abstractNum")][0]
    )
    with pytest.raises(KeyError) as raised:
        core.numbering_get(package, 5)
    assert raised.value.args == ("5",)


def test_no_numbering_part():
    data = build()
    package = core.Package(data)
    assert core.numbering_items(package) == []
    with pytest.raises(KeyError) as raised:
        core.numbering_get(package, 1)
    assert raised.value.args == ("1",)
    assert package.bytes() == data


@pytest.mark.parametrize(
    ("body", "message"),
    [
        (num(1, 0) + num(1, 0), "Multiple num IDs"),
        ('<w:num><w:abstractNumId w:val="0"/></w:num>', "Missing numId"),
    ],
)
def test_get_refusals(body, message):
    with pytest.raises(ValueError) as raised:
        core.numbering_get(with_numbering(body), 1)
    assert raised.value.args == (message,)


def test_id_trims_white_space():
    package = with_numbering(
        abstract(0, 0) + '<w:num w:numId=" 4 "><w:abstractNumId w:val="0"/></w:num>'
    )
    assert core.numbering_items(package)[0].id == 4


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (" 12\n", 12),
        ("+7", 7),
        ("-3", -3),
        ("1 2", None),
        ("", None),
        ("0x10", None),
        ("+-1", None),
    ],
)
def test_number_reading(value, expected):
    package = with_numbering(
        abstract(0, 0) + f'<w:num w:numId="{value}"><w:abstractNumId w:val="0"/></w:num>'
    )
    (instance,) = core.numbering_items(package)
    if expected is None:
        with pytest.raises(ValueError, match="^Invalid numId$"):
            _ = instance.id
    else:
        assert instance.id == expected


DOC = (
    f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p>'
    '<w:p><w:pPr><w:numPr><w:numId w:val="1"/><w:numId w:val="2"/></w:numPr></w:pPr></w:p>'
    "<w:tbl/></w:body></w:document>"
).encode()


def nodes(tree, local):
    return [n for n in tree.element_ids() if tree.qname(n) == (W, local)]


def test_apply_creates_then_replaces_values():
    package = with_numbering(abstract(0, 0, 1) + abstract(1, 0, 1) + num(1, 0) + num(2, 1), DOC)
    tree = package.xml("/word/document.xml")
    p = nodes(tree, "p")[0]
    core.numbering_get(package, 1).apply(tree, p, 1)
    text = tree.bytes().decode()
    assert (
        '<w:p><w:pPr><w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r>'
        in text
    )
    core.numbering_get(package, 2).apply(tree, p)
    text = tree.bytes().decode()
    assert (
        '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr></w:pPr><w:r>'
        in text
    )


@pytest.mark.parametrize(
    ("body", "level", "target", "kind", "message"),
    [
        (
            abstract(0, 0, 1) + num(1, 0),
            9,
            0,
            ValueError,
            "level must be an integer between 0 and 8",
        ),
        (
            abstract(0, 0, 1) + num(1, 0),
            -1,
            0,
            ValueError,
            "level must be an integer between 0 and 8",
        ),
        (
            abstract(0, 0, 1) + num(1, 0),
            2,
            0,
            ValueError,
            "Level is not defined by this numbering instance",
        ),
        (
            abstract(0, extra='<w:numStyleLink w:val="S"/>') + num(1, 0),
            0,
            0,
            NotImplementedError,
            "Linked numbering styles are not resolved",
        ),
        ('<w:num w:numId="1"/>', 0, 0, ValueError, "Numbering instance has no abstractNumId"),
        (num(1, 5), 0, 0, ValueError, "Abstract numbering definition does not exist"),
        (abstract(0, 0) + num(1, 0), 0, "tbl", ValueError, "Numbering requires a paragraph"),
        (abstract(0, 0) + num(1, 0), 0, "r", ValueError, "Numbering requires a paragraph"),
        (abstract(0, 0) + num(1, 0), 0, 1, ValueError, "Multiple numId elements"),
    ],
)
def test_apply_refusals_change_nothing(body, level, target, kind, message):
    package = with_numbering(body, DOC)
    tree = package.xml("/word/document.xml")
    before = package.bytes()
    node = nodes(tree, target)[0] if isinstance(target, str) else nodes(tree, "p")[target]
    with pytest.raises(kind) as raised:
        core.numbering_get(package, 1).apply(tree, node, level)
    assert raised.value.args == (message,)
    assert package.bytes() == before


def test_apply_level_from_override_and_foreign_tree():
    override = '<w:lvlOverride w:ilvl="2"><w:lvl w:ilvl="2"/></w:lvlOverride>'
    package = with_numbering(abstract(0, 0, 1) + num(1, 0, override), DOC)
    tree = package.xml("/word/document.xml")
    core.numbering_get(package, 1).apply(tree, nodes(tree, "p")[0], 2)
    with pytest.raises(ValueError, match="^Element does not belong to this package$"):
        core.numbering_get(package, 1).apply(core.Xml(DOC), 2)


def test_restart_copies_with_new_ids():
    keep = '<w:lvlOverride w:ilvl="1"><w:startOverride w:val="4"/></w:lvlOverride>'
    first, second = num(1, 0, keep, ' w:durableId="1"'), num(2, 0, attrs=' w:durableId="2"')
    package = with_numbering(abstract(0, 0, 1) + first + second)
    old = core.numbering_get(package, 1)
    new = old.restart(5, 0)
    assert new.id == 3 and new.node_id != old.node_id
    text = numbering_xml(package)
    added = '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="5"/></w:lvlOverride>'
    assert text.endswith(
        '<w:num w:numId="3" w:durableId="3"><w:abstractNumId w:val="0"/>'
        + keep
        + added
        + "</w:num></w:numbering>"
    )
    assert first in text


def test_restart_keeps_existing_override_and_its_level():
    existing = (
        '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="2"/><w:lvl w:ilvl="0"/></w:lvlOverride>'
    )
    package = with_numbering(abstract(0, 0) + num(1, 0, existing))
    copy = core.numbering_get(package, 1).restart(level=0, start=9)
    assert copy.id == 2
    assert numbering_xml(package).endswith(
        '<w:num w:numId="2"><w:abstractNumId w:val="0"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="9"/>'
        '<w:lvl w:ilvl="0"/></w:lvlOverride></w:num></w:numbering>'
    )


@pytest.mark.parametrize("start", [-1, 2**31])
def test_restart_start_range(start):
    package = with_numbering(abstract(0, 0) + num(1, 0))
    before = package.bytes()
    with pytest.raises(ValueError) as raised:
        core.numbering_get(package, 1).restart(start)
    assert raised.value.args == ("start must be an integer between 0 and 2147483647",)
    assert package.bytes() == before


def test_restart_refuses_duplicate_start_override():
    dup = '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/><w:startOverride w:val="2"/></w:lvlOverride>'
    package = with_numbering(abstract(0, 0) + num(1, 0, dup))
    before = package.bytes()
    with pytest.raises(ValueError, match="^Multiple startOverride elements$"):
        core.numbering_get(package, 1).restart()
    assert package.bytes() == before


def test_python_docx_reads_numbered_paragraphs():
    source = docx.Document()
    for text in ["a", "b", "c"]:
        source.add_paragraph(text)
    buffer = io.BytesIO()
    source.save(buffer)
    package = core.Package(buffer.getvalue())
    instance = core.numbering_add(package, [core.Level(), core.Level(format="lowerLetter")])
    restarted = instance.restart(3)
    tree = package.xml(package.main_part)
    paragraphs = nodes(tree, "p")
    instance.apply(tree, paragraphs[0])
    instance.apply(tree, paragraphs[1], 1)
    restarted.apply(tree, paragraphs[2])
    reread = docx.Document(io.BytesIO(package.bytes()))
    numprs = [p._p.pPr.numPr for p in reread.paragraphs]
    assert [(n.numId.val, n.ilvl.val) for n in numprs] == [
        (instance.id, 0),
        (instance.id, 1),
        (restarted.id, 0),
    ]
    numbering = reread.part.numbering_part.element
    abstract_of = {
        n: numbering.num_having_numId(n).abstractNumId.val for n in (instance.id, restarted.id)
    }
    assert abstract_of[instance.id] == abstract_of[restarted.id]


def test_level_argument_forms():
    level = core.Level("bullet", hanging=0)
    assert (level.format, level.hanging, level.start) == ("bullet", 0, 1)
    assert (
        core.Level(
            format="lowerRoman", text="(%1)", start=2, indent=10, hanging=5, restart=None
        ).text
        == "(%1)"
    )
    with pytest.raises(TypeError):
        core.Level(bogus=1)


def test_lone_surrogates_are_value_errors():
    with pytest.raises(ValueError):
        core.Level(format="dec\ud800")
    level = core.Level()
    with pytest.raises(ValueError):
        level.text = "\udfff"
    assert level.text is None
