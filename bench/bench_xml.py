"""Parse and serialise speed of quorvel._core.Xml against lxml.

Plain script, not a test: builds WordprocessingML-like documents of about
5 MB and 30 MB and a deeply nested one in memory, then times for each
- parse: Xml(data) vs lxml.etree.fromstring(data)
- serialise after one edit: one attribute change, then bytes() vs tostring()
- untouched bytes(): the cached input vs tostring() of an untouched tree
and prints the best of several runs with the ratio lxml / quorvel (above 1
means quorvel is faster).

With --hostile it times instead, at growing sizes, the parse and the
serialisation (after one edit) of input shaped to defeat a naive tree: many
declarations on one element, many distinct prefixes in use, many attributes
on one element, children redeclaring or rebinding one prefix of a long list,
deep nesting with declarations at each level, long runs of character
references, many distinct element names. Time per size should grow
linearly; a shape whose time grows by far more than its size did is
quadratic somewhere.

    PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_xml.py [--repeat N] [--hostile]
"""

import argparse
import time

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

# The declarations Word writes on a document element (35 of them).
NAMESPACES = [
    ("wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"),
    ("cx", "http://schemas.microsoft.com/office/drawing/2014/chartex"),
    ("cx1", "http://schemas.microsoft.com/office/drawing/2015/9/8/chartex"),
    ("cx2", "http://schemas.microsoft.com/office/drawing/2015/10/21/chartex"),
    ("cx3", "http://schemas.microsoft.com/office/drawing/2016/5/9/chartex"),
    ("cx4", "http://schemas.microsoft.com/office/drawing/2016/5/10/chartex"),
    ("cx5", "http://schemas.microsoft.com/office/drawing/2016/5/11/chartex"),
    ("cx6", "http://schemas.microsoft.com/office/drawing/2016/5/12/chartex"),
    ("cx7", "http://schemas.microsoft.com/office/drawing/2016/5/13/chartex"),
    ("cx8", "http://schemas.microsoft.com/office/drawing/2016/5/14/chartex"),
    ("mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"),
    ("aink", "http://schemas.microsoft.com/office/drawing/2016/ink"),
    ("am3d", "http://schemas.microsoft.com/office/drawing/2017/model3d"),
    ("o", "urn:schemas-microsoft-com:office:office"),
    ("oel", "http://schemas.microsoft.com/office/2019/extlst"),
    ("r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"),
    ("m", "http://schemas.openxmlformats.org/officeDocument/2006/math"),
    ("v", "urn:schemas-microsoft-com:vml"),
    ("wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"),
    ("wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"),
    ("w10", "urn:schemas-microsoft-com:office:word"),
    ("w", W),
    ("w14", "http://schemas.microsoft.com/office/word/2010/wordml"),
    ("w15", "http://schemas.microsoft.com/office/word/2012/wordml"),
    ("w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"),
    ("w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"),
    ("w16", "http://schemas.microsoft.com/office/word/2018/wordml"),
    ("w16du", "http://schemas.microsoft.com/office/word/2023/wordml/word16du"),
    ("w16sdtdh", "http://schemas.microsoft.com/office/word/2020/wordml/sdtdatahash"),
    ("w16se", "http://schemas.microsoft.com/office/word/2015/wordml/symex"),
    ("wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"),
    ("wpi", "http://schemas.microsoft.com/office/word/2010/wordprocessingInk"),
    ("wne", "http://schemas.microsoft.com/office/word/2006/wordml"),
    ("wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"),
    ("w14x", "http://schemas.microsoft.com/office/word/2010/wordml/extra"),
]
assert len(NAMESPACES) == 35

WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua Ünïcödé naïve café 東京 & <x>"
).split()


def paragraph(i):
    words = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(12))
    text = words.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    runs = []
    for r in range(3):
        bold = "<w:b/>" if (i + r) % 3 == 0 else ""
        runs.append(
            f'<w:r w:rsidRPr="00{(i * 7 + r) % 0xFFFFFF:06X}"><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>'
            f'{bold}<w:sz w:val="{20 + r * 2}"/></w:rPr><w:t xml:space="preserve">{text} </w:t></w:r>'
        )
    bookmark = (
        f'<w:bookmarkStart w:id="{i}" w:name="_Toc{i:08d}"/><w:bookmarkEnd w:id="{i}"/>'
        if i % 10 == 0
        else ""
    )
    return (
        f'<w:p w14:paraId="{i:08X}" w14:textId="77777777" w:rsidR="00{i % 0xFFFFFF:06X}" w:rsidRDefault="00A1B2C3">'
        f'<w:pPr><w:pStyle w:val="Normal"/><w:spacing w:after="120" w:line="276" w:lineRule="auto"/>'
        f'<w:jc w:val="both"/></w:pPr>{bookmark}{"".join(runs)}</w:p>'
    )


def word_document(size):
    head = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document '
        + " ".join(f'xmlns:{p}="{u}"' for p, u in NAMESPACES)
        + ' mc:Ignorable="w14 w15 w16se w16cid w16 w16cex w16sdtdh w16du wp14"><w:body>'
    )
    tail = '<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>'
    parts, total, i = [head], len(head), 0
    while total < size:
        p = paragraph(i)
        parts.append(p)
        total += len(p.encode())
        i += 1
    parts.append(tail)
    return "".join(parts).encode()


def nested_document(size, depth=250):
    chain = (
        "".join(f'<e{k} a="{k}">' for k in range(depth))
        + "t"
        + "".join(f"</e{k}>" for k in reversed(range(depth)))
    )
    count = max(1, size // len(chain))
    return ("<root>" + chain * count + "</root>").encode()


def long_list(count):
    return "<r " + " ".join(f'xmlns:p{i}="u{i}"' for i in range(count))


HOSTILE = {
    "declarations on one element": lambda n: (long_list(n) + "/>").encode(),
    "distinct prefixes in use": lambda n: (
        long_list(n) + ">" + "".join(f"<p{i}:e/>" for i in range(n)) + "</r>"
    ).encode(),
    "prefixed attributes": lambda n: (
        long_list(n) + "><e " + " ".join(f'p{i}:a="1"' for i in range(n)) + "/></r>"
    ).encode(),
    "attributes on one element": lambda n: (
        "<r " + " ".join(f'a{i}="1"' for i in range(n)) + "/>"
    ).encode(),
    "redeclared in children": lambda n: (
        long_list(20_000)
        + ">"
        + "".join(f'<c xmlns:p{i % 20_000}="u{i % 20_000}"/>' for i in range(n))
        + "</r>"
    ).encode(),
    "rebound in children": lambda n: (
        long_list(20_000) + ">" + '<c xmlns:p0="v"/>' * n + "</r>"
    ).encode(),
    "deep, declaring": lambda n: (
        "<root>"
        + (
            "".join(f'<d{k}:e xmlns:d{k}="urn:{k}" d{k}:a="1">' for k in range(250))
            + "t"
            + "".join(f"</d{k}:e>" for k in reversed(range(250)))
        )
        * max(1, n // 250)
        + "</root>"
    ).encode(),
    "character references": lambda n: ("<r>" + "&#65;" * n + "</r>").encode(),
    "distinct element names": lambda n: (
        "<r>" + "".join(f"<e{i}/>" for i in range(n)) + "</r>"
    ).encode(),
}


def hostile(repeat):
    from quorvel._core import Xml

    print(f"{'shape':<30}{'count':>9}{'MB':>8}{'parse ms':>11}{'serialise ms':>14}")
    for name, make in HOSTILE.items():
        for count in (20_000, 80_000, 320_000, 960_000):
            data = make(count)
            if len(data) > 32 << 20:
                break
            try:
                parse = best(lambda: Xml(data), repeat)
            except ValueError as refused:  # a limit of the tree, not of time
                print(f"{name:<30}{count:>9}{len(data) / 1e6:8.2f}  refused: {refused}")
                break
            xml = Xml(data)

            def edit_and_serialise():
                xml.set_attribute(xml.root, "", "edited", "yes")  # drops the cached input bytes
                return xml.bytes()

            serialise = best(edit_and_serialise, repeat)
            print(
                f"{name:<30}{count:>9}{len(data) / 1e6:8.2f}{parse * 1e3:11.1f}{serialise * 1e3:14.1f}"
            )


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--hostile", action="store_true")
    args = parser.parse_args()
    if args.hostile:
        hostile(args.repeat)
        return

    from lxml import etree

    from quorvel._core import Xml

    documents = [
        ("word 5 MB", word_document(5_000_000)),
        ("word 30 MB", word_document(30_000_000)),
        ("nested 5 MB", nested_document(5_000_000)),
    ]
    print(f"{'document':<14}{'measure':<22}{'quorvel ms':>12}{'lxml ms':>10}{'lxml/quorvel':>14}")
    for name, data in documents:
        q = best(lambda: Xml(data), args.repeat)
        lx = best(lambda: etree.fromstring(data), args.repeat)
        print(f"{name:<14}{'parse':<22}{q * 1e3:12.1f}{lx * 1e3:10.1f}{lx / q:14.2f}")

        tree = etree.fromstring(data)
        xml = Xml(data)

        def edit_and_serialise_quorvel():
            xml.set_attribute(xml.root, "", "edited", "yes")
            return xml.bytes()

        def edit_and_serialise_lxml():
            tree.set("edited", "yes")
            return etree.tostring(tree)

        q = best(edit_and_serialise_quorvel, args.repeat)
        lx = best(edit_and_serialise_lxml, args.repeat)
        print(f"{name:<14}{'edit + serialise':<22}{q * 1e3:12.1f}{lx * 1e3:10.1f}{lx / q:14.2f}")

        untouched = Xml(data)
        plain = etree.fromstring(data)
        q = best(untouched.bytes, args.repeat)
        lx = best(lambda: etree.tostring(plain), args.repeat)
        print(f"{name:<14}{'untouched bytes()':<22}{q * 1e3:12.1f}{lx * 1e3:10.1f}{lx / q:14.2f}")


if __name__ == "__main__":
    main()
