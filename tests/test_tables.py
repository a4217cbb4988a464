"""Table: the view, rows and cells with signed indices, the builder, the
grid model's refusals, and row and column insertion and deletion, each
refusal leaving the tree and its revision unchanged, also at the node
limit."""

import pytest

from helpers import filled, unchanged
from quorvel._core import NativeStory, Table, Xml
from text_helpers import W14, W, body, ids, para, run

GRID_MESSAGES = {
    "grid": "^Table needs one grid and at least one row$",
    "columns": "^Unsupported table grid$",
    "structure": "^Table contains unsupported structural children$",
    "rect": "^Only rectangular tables are supported$",
    "merged": "^Merged or offset cells require explicit grid editing$",
    "revised": "^Revised tables require explicit acceptance/rejection first$",
}


def cell(text, props=""):
    return f"<w:tc>{props}{para(run(text))}</w:tc>"


def table_xml(rows, widths=(2000, 3000), extra="", grid=None):
    grid = grid if grid is not None else "".join(f'<w:gridCol w:w="{w}"/>' for w in widths)
    trs = "".join(f"<w:tr>{''.join(cell(t) for t in row)}</w:tr>" for row in rows)
    return f"<w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid>{extra}{trs}</w:tbl>"


def open_table(inner):
    xml = Xml(body(inner))
    return xml, Table(xml, ids(xml, "w:tbl")[0])


def texts(xml, ids_):
    return [NativeStory(xml, i).text for i in ids_]


def test_view_rows_and_cells():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"], ["e", "f"]]))
    assert t.xml.same_state(xml) and t.node_id == ids(xml, "w:tbl")[0]
    assert t.rows == ids(xml, "w:tr")
    assert texts(xml, t.cells(0)) == ["a", "b"] and texts(xml, t.cells(-1)) == ["e", "f"]
    assert texts(xml, t.cells(-3)) == ["a", "b"]
    for index, message in ((3, "^3$"), (-4, "^-4$"), (7, "^7$")):
        with pytest.raises(IndexError, match=message):
            t.cells(index)


def test_view_refusals():
    xml = Xml(body(para(run("x")) + table_xml([["a", "b"]])))
    with pytest.raises(ValueError, match="^Table requires a live w:tbl Element$"):
        Table(xml, ids(xml, "w:p")[0])
    t = Table(xml, ids(xml, "w:tbl")[0])
    xml.delete(t.node_id)
    for call in (
        lambda: Table(xml, t.node_id),
        lambda: t.rows,
        lambda: t.cells(0),
        lambda: t.insert_row(0),
    ):
        with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
            call()
    with pytest.raises(OverflowError):
        Table(xml, -1)
    with pytest.raises(TypeError, match="'row'"):
        t.cells("0")


def test_rows_and_cells_answer_for_tables_the_grid_refuses():
    inner = table_xml([["a", "b"]], extra="").replace(
        "<w:tc>", '<w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr>', 1
    )
    xml, t = open_table(inner)
    assert len(t.rows) == 1 and len(t.cells(0)) == 2
    xml, t = open_table("<w:tbl><w:tblGrid/></w:tbl>")
    assert t.rows == []


def test_add_shape():
    xml = Xml(body(para(run("x"))))
    t = Table.add(xml, 0, [["a", "b"]], [2000, 3000])
    assert xml.revision == 1 and xml.children(0)[-1] == t.node_id
    assert [xml.qname(c)[1] for c in xml.children(t.node_id)] == ["tblPr", "tblGrid", "tr"]
    tblpr, grid, tr = xml.children(t.node_id)
    assert xml.children(tblpr) == [] and xml.node(tblpr)
    assert [xml.attribute(g, W, "w") for g in xml.children(grid)] == ["2000", "3000"]
    assert xml.subtree_bytes(grid).count(b"w:w=") == 2
    for c in xml.children(tr):
        (p,) = xml.children(c)
        (r,) = xml.children(p)
        assert [xml.qname(x)[1] for x in xml.children(r)] == ["t"]
    assert texts(xml, t.cells(0)) == ["a", "b"]


@pytest.mark.parametrize(
    "value,paragraphs,runs",
    [
        ("a\nb", ["a", "b"], [["t"], ["t"]]),
        ("", [""], [[]]),
        ("a\n", ["a", ""], [["t"], []]),
        ("a\tb", ["a\tb"], [["t", "tab", "t"]]),
        ("a\vb", ["a\vb"], [["t", "br", "t"]]),
    ],
)
def test_add_cell_lines(value, paragraphs, runs):
    xml = Xml(body(""))
    t = Table.add(xml, 0, [[value]], [100])
    (c,) = t.cells(0)
    ps = xml.children(c)
    assert [NativeStory(xml, p).text for p in ps] == paragraphs
    assert [[xml.qname(x)[1] for x in xml.children(xml.children(p)[0])] for p in ps] == runs


@pytest.mark.parametrize(
    "values,widths,error,message",
    [
        ([], [], ValueError, "^Widths require positive integer twips$"),
        ([["a"]], [0], ValueError, "^Widths require positive integer twips$"),
        ([["a"]], [-5], ValueError, "^Widths require positive integer twips$"),
        ([], [100], ValueError, "^Rows must match the nonempty column grid$"),
        ([["a"], ["b", "c"]], [100], ValueError, "^Rows must match the nonempty column grid$"),
        ([["a\rb"]], [100], NotImplementedError, "line break"),
        ([["a\x01"]], [100], ValueError, "^Illegal XML character$"),
        ([["a\ud800"]], [100], ValueError, None),
        ("ab", [100], TypeError, "'values'"),
        ([["a"]], 100, TypeError, "'widths'"),
        ([[1]], [100], TypeError, "'values'"),
        ([["a"]], [2**64], OverflowError, None),
    ],
)
def test_add_refusals(values, widths, error, message):
    xml = Xml(body(para(run("x"))))
    unchanged(xml, lambda: Table.add(xml, 0, values, widths), error, message)


def test_add_placement():
    inner = (
        "<w:tbl><w:tblGrid><w:gridCol/></w:tblGrid><w:tr><w:tc><w:tcPr/>"
        + para(run("c"))
        + "</w:tc></w:tr></w:tbl>"
    )
    xml = Xml(body(para(run("x")) + inner + "<w:sectPr/>"))
    tc = ids(xml, "w:tc")[0]
    t = Table.add(xml, tc, [["n"]], [10])
    assert xml.position(t.node_id) == (tc, 1) and xml.qname(xml.children(tc)[-1]) == (W, "p")
    # Under the body the schema puts it before the section properties.
    t = Table.add(xml, 0, [["m"]], [10])
    assert xml.qname(xml.children(0)[-1]) == (W, "sectPr") and xml.children(0)[-2] == t.node_id
    count = xml.child_count(0)
    assert xml.position(Table.add(xml, 0, [["e"]], [10], count).node_id) == (0, count)
    unchanged(
        xml,
        lambda: Table.add(xml, 0, [["e"]], [10], count + 2),
        IndexError,
        "^XML content index out of range$",
    )
    p = ids(xml, "w:p")[0]
    for parent in (p, t.node_id, 10**6):
        unchanged(
            xml,
            lambda parent=parent: Table.add(xml, parent, [["e"]], [10]),
            ValueError,
            "^Expected a block-content container$",
        )
    with pytest.raises(OverflowError):
        Table.add(xml, 0, [["e"]], [10], -1)


GRID_CASES = [
    (table_xml([["a", "b"]], extra="") + "", None),
    (
        "<w:tbl><w:tblGrid><w:gridCol/></w:tblGrid><w:tblGrid><w:gridCol/></w:tblGrid><w:tr>"
        + cell("a")
        + "</w:tr></w:tbl>",
        "grid",
    ),
    ("<w:tbl><w:tr>" + cell("a") + "</w:tr></w:tbl>", "grid"),
    ("<w:tbl><w:tblGrid><w:gridCol/></w:tblGrid></w:tbl>", "grid"),
    (table_xml([["a"]], grid='<w:gridCol/><w:tblGridChange w:id="1"/>'), "columns"),
    (table_xml([["a"]], grid=""), "columns"),
    (table_xml([["a", "b"]], extra='<w:bookmarkStart w:id="1" w:name="x"/>'), "structure"),
    (table_xml([["a", "b"]], extra="<w:sdt/>"), "structure"),
    (table_xml([["a", "b"]], extra="<w:customXml/>"), "structure"),
    (table_xml([["a", "b"]]).replace("<w:tr>", "<w:tr><w:tblPrEx/>"), "rect"),
    (
        table_xml([["a", "b"]]).replace("<w:tr>", '<w:tr><w:bookmarkStart w:id="1" w:name="x"/>'),
        "rect",
    ),
    (table_xml([["a"]]), "rect"),
    (table_xml([["a", "b", "c"]]), "rect"),
    (
        table_xml([["a", "b"]]).replace(
            "<w:tc>", '<w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr>', 1
        ),
        "merged",
    ),
    (
        table_xml([["a", "b"], ["c", "d"]]).replace(
            "<w:tc>", '<w:tc><w:tcPr><w:vMerge w:val="restart"/></w:tcPr>', 1
        ),
        "merged",
    ),
    (
        table_xml([["a", "b"]]).replace(
            "<w:tr>", '<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr>'
        ),
        "merged",
    ),
    (
        table_xml([["a", "b"]]).replace(
            "<w:tr>", '<w:tr><w:trPr><w:gridAfter w:val="1"/></w:trPr>'
        ),
        "merged",
    ),
    (
        table_xml([["a"]], widths=(1, 2)).replace(
            "<w:tr>", '<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr>'
        ),
        "rect",
    ),
    (
        table_xml([["a", "b"]]).replace(
            run("a"), f'<w:ins w:id="1" w:author="x">{run("a")}</w:ins>'
        ),
        "revised",
    ),
    (
        table_xml([["a", "b"]]).replace(
            run("a"), '<w:del w:id="1" w:author="x"><w:r><w:delText>a</w:delText></w:r></w:del>'
        ),
        "revised",
    ),
    (
        table_xml([["a", "b"]]).replace(
            "<w:tc>", '<w:tc><w:tcPr><w:tcPrChange w:id="1"/></w:tcPr>', 1
        ),
        "revised",
    ),
    (
        table_xml([["a", "b"]]).replace(
            "<w:tr>", '<w:tr><w:trPr><w:trPrChange w:id="1"/></w:trPr>'
        ),
        "revised",
    ),
]


@pytest.mark.parametrize("inner,expected", GRID_CASES)
@pytest.mark.parametrize(
    "edit",
    [
        lambda t: t.insert_row(0),
        lambda t: t.delete_row(0),
        lambda t: t.insert_column(0),
        lambda t: t.delete_column(0),
    ],
)
def test_grid_model_refusals(inner, expected, edit):
    xml, t = open_table(inner)
    if expected is None:
        try:
            edit(t)
        except ValueError as refused:  # a one-row or one-column table
            assert "Delete the table element" in str(refused)
        return
    unchanged(xml, lambda: edit(t), NotImplementedError, GRID_MESSAGES[expected])


def test_insert_row_positions():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"], ["e", "f"]]))
    made = t.insert_row(3, ["x", "y"])
    assert t.rows[-1] == made and texts(xml, t.cells(-1)) == ["x", "y"]
    made = t.insert_row(0)
    assert t.rows[0] == made and texts(xml, t.cells(0)) == ["", ""]
    made = t.insert_row(1, ["p\nq", ""])
    assert t.rows[1] == made
    first, second = t.cells(1)
    assert [NativeStory(xml, p).text for p in xml.children(first)] == ["p", "q"]
    assert [xml.children(xml.children(p)[0]) for p in xml.children(second)] == [[]]
    unchanged(xml, lambda: t.insert_row(7), IndexError, "^7$")
    unchanged(
        xml, lambda: t.insert_row(0, ["a"]), ValueError, "^Row values must match the column grid$"
    )
    unchanged(xml, lambda: t.insert_row(0, ["a\x01", "b"]), ValueError, "^Illegal XML character$")
    unchanged(xml, lambda: t.insert_row(0, ["a\ud800", "b"]), ValueError, None)
    with pytest.raises(OverflowError):
        t.insert_row(-1)
    with pytest.raises(TypeError, match="'values'"):
        t.insert_row(0, "ab")


def test_insert_row_copies_the_template_shape():
    tc = (
        '<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/><w:shd w:val="clear" w:fill="FF0000"/></w:tcPr>'
        '<w:p w14:paraId="0000000A"><w:pPr><w:jc w:val="center"/></w:pPr>'
        "<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r></w:p><w:p/></w:tc>"
    )
    plain = "<w:tc><w:p><w:hyperlink><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p></w:tc>"
    row = (
        '<w:tr w:rsidR="00AB" w14:paraId="12345678" w14:textId="77777777">'
        f"<w:trPr><w:cantSplit/></w:trPr>{tc}{plain}</w:tr>"
    )
    xml, t = open_table(
        f'<w:tbl><w:tblGrid><w:gridCol w:w="1"/><w:gridCol w:w="2"/></w:tblGrid>{row}</w:tbl>'
    )
    made = t.insert_row(1, ["new", "v"])
    assert xml.attribute(made, W, "rsidR") == "00AB"
    assert xml.attribute(made, W14, "paraId") is None and xml.attribute(made, W14, "textId") is None
    trpr, first, second = xml.children(made)
    assert [xml.qname(c) for c in xml.children(trpr)] == [(W, "cantSplit")]
    tcpr, p = xml.children(first)
    assert b'w:fill="FF0000"' in xml.subtree_bytes(tcpr) and b"tcW" in xml.subtree_bytes(tcpr)
    assert xml.attribute(p, W14, "paraId") is None
    assert b'<w:jc w:val="center"/>' in xml.subtree_bytes(p) and b"<w:b/>" in xml.subtree_bytes(p)
    (p2,) = xml.children(second)
    assert xml.subtree_bytes(p2).count(b"<w:r>") == 1 and b"rPr" not in xml.subtree_bytes(p2)


def test_delete_row():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"], ["e", "f"]]))
    old = t.rows
    t.delete_row(-1)
    assert t.rows == old[:2]
    unchanged(xml, lambda: t.delete_row(2), IndexError, "^2$")
    unchanged(xml, lambda: t.delete_row(-3), IndexError, "^-3$")
    t.delete_row(0)
    assert texts(xml, t.cells(0)) == ["c", "d"]
    unchanged(
        xml,
        lambda: t.delete_row(0),
        ValueError,
        "^Delete the table element to remove its last row$",
    )
    unchanged(
        xml,
        lambda: t.delete_row(9),
        ValueError,
        "^Delete the table element to remove its last row$",
    )
    with pytest.raises(ReferenceError):
        _ = NativeStory(xml, old[0]).text


@pytest.mark.parametrize(
    "anchor",
    [
        '<w:bookmarkStart w:id="1" w:name="x"/>',
        '<w:bookmarkEnd w:id="1"/>',
        '<w:commentRangeStart w:id="1"/>',
        '<w:commentRangeEnd w:id="1"/>',
        '<w:r><w:commentReference w:id="1"/></w:r>',
    ],
)
def test_deletions_refuse_anchors(anchor):
    message = "^Remove or relocate bookmarks/comments before deleting their table cells$"
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"]]).replace(run("d"), run("d") + anchor))
    unchanged(xml, lambda: t.delete_row(1), NotImplementedError, message)
    unchanged(xml, lambda: t.delete_column(-1), NotImplementedError, message)
    t.delete_row(0)
    t.delete_column(0)
    assert len(t.cells(0)) == 1


def test_insert_column():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"]]))
    made = t.insert_column(2)
    grid = ids(xml, "w:tblGrid")[0]
    assert [xml.attribute(g, W, "w") for g in xml.children(grid)] == ["2000", "3000", "3000"]
    assert made == [t.cells(0)[2], t.cells(1)[2]]
    for c in made:
        (p,) = xml.children(c)
        (r,) = xml.children(p)
        assert xml.children(r) == []
    t.insert_column(0)
    assert [xml.attribute(g, W, "w") for g in xml.children(grid)] == [
        "2000",
        "2000",
        "3000",
        "3000",
    ]
    assert texts(xml, t.cells(1)) == ["", "c", "d", ""]
    unchanged(xml, lambda: t.insert_column(5), IndexError, "^5$")
    with pytest.raises(OverflowError):
        t.insert_column(-1)


def test_delete_column():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"]]))
    t.delete_column(-1)
    grid = ids(xml, "w:tblGrid")[0]
    assert [xml.attribute(g, W, "w") for g in xml.children(grid)] == ["2000"]
    assert texts(xml, t.cells(0) + t.cells(1)) == ["a", "c"]
    unchanged(
        xml,
        lambda: t.delete_column(0),
        ValueError,
        "^Delete the table element to remove its last column$",
    )
    xml, t = open_table(table_xml([["a", "b", "c"]], widths=(1, 2, 3)))
    unchanged(xml, lambda: t.delete_column(3), IndexError, "^3$")
    unchanged(xml, lambda: t.delete_column(-4), IndexError, "^-4$")
    t.delete_column(-2)
    assert texts(xml, t.cells(0)) == ["a", "c"]


def test_edits_advance_the_revision_and_stale_ranges():
    xml, t = open_table(table_xml([["a", "b"]]))
    span = NativeStory(xml, 0).find("a")
    revision = xml.revision
    t.insert_row(1)
    assert xml.revision == revision + 1
    with pytest.raises(ReferenceError):
        _ = span.text


def test_insert_column_at_the_node_limit_is_all_or_nothing():
    # A grid column and, per row, a cell, a paragraph and an empty run.
    inner = table_xml([["a", "b"], ["c", "d"]])
    xml = filled(body(inner), 6)
    t = Table(xml, ids(xml, "w:tbl")[0])
    unchanged(
        xml,
        lambda: t.insert_column(1),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    unchanged(
        xml,
        lambda: t.insert_row(1),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    xml = filled(body(inner), 7)
    t = Table(xml, ids(xml, "w:tbl")[0])
    assert len(t.insert_column(1)) == 2


def test_add_at_the_node_limit():
    # tbl, tblPr, tblGrid, gridCol, tr, tc, p, r, t and the text: ten slots.
    xml = filled(body(para(run("x"))), 9)
    unchanged(
        xml,
        lambda: Table.add(xml, 0, [["a"]], [10]),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    xml = filled(body(para(run("x"))), 10)
    Table.add(xml, 0, [["a"]], [10])


def test_an_outside_edit_is_seen_by_the_next_row_edit():
    xml, t = open_table(table_xml([["a", "b"], ["c", "d"]]))
    t.insert_row(2)
    t.delete_row(0)
    tc = t.cells(0)[0]
    xml.insert_xml(tc, 0, f'<w:tcPr xmlns:w="{W}"><w:gridSpan w:val="2"/></w:tcPr>'.encode())
    for edit in (lambda: t.insert_row(0), lambda: t.delete_row(0), lambda: t.insert_column(0)):
        unchanged(xml, edit, NotImplementedError, GRID_MESSAGES["merged"])
    xml.delete(xml.children(tc)[0])
    assert len(t.insert_column(1)) == 2 and len(t.rows) == 2
    t.delete_column(0)
    assert texts(xml, t.cells(0)) == ["", "d"]
    # Another view of the same table sees the edits of the first.
    other = Table(xml, t.node_id)
    assert other.insert_row(2) == other.rows[2] and len(t.rows) == 3
    t.delete_row(2)
    assert len(other.rows) == 2
