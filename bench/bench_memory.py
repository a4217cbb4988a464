"""Peak memory of import, comparison and analysis over many small
paragraphs, as the growth of the process's peak resident set during one
call divided by the size of the body XML it works on. The schema tables,
loaded once per process, are loaded before the measured call. Each case runs
in a fresh process so that one case's freed memory does not hide the next
one's peak. Linux only (/proc/self/status and clear_refs).

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_memory.py [paragraphs]
"""

import subprocess
import sys
from pathlib import Path

CASE = r"""
import sys
sys.path.insert(0, sys.argv[1])
import quorvel._core as core
from common import W, package_bytes

def peak():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM"))

def reset_peak():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")

def body_of(package):
    xml = package.xml(package.main_part)
    return xml, xml.element_children(xml.root)[0]

case, count = sys.argv[2], int(sys.argv[3])
paragraphs = [f"<w:p><w:r><w:t>Paragraph {i} with a few words</w:t></w:r></w:p>" for i in range(count)]
body = "".join(paragraphs)
def document(inner):
    return f'<w:document xmlns:w="{W}"><w:body>{inner}</w:body></w:document>'.encode()
source = core.Package(package_bytes(document(body)))
xml, container = body_of(source)
blocks = [(xml, b) for b in xml.element_children(container)]
if case == "import":
    warm = core.Package.new()
    core.import_content(source, blocks[:1], warm, *body_of(warm))
    destination = core.Package.new()
    target = body_of(destination)
    run = lambda: core.import_content(source, blocks, destination, *target)
elif case == "compare":
    # Every tenth paragraph edited.
    edited = "".join(p.replace("a few", "some") if i % 10 == 0 else p for i, p in enumerate(paragraphs))
    revised = core.Package(package_bytes(document(edited)))
    small = core.Package(package_bytes(document(paragraphs[0])))
    core.compare(small, small, "a")
    run = lambda: core.compare(source, revised, "a")
else:
    core.analyze(core.Xml(document(paragraphs[0])))
    run = lambda: core.analyze(xml)
reset_peak()
before = peak()
run()
print((peak() - before) / len(body.encode()))
"""


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    here = str(Path(__file__).resolve().parent)
    print(f"{count:,} short paragraphs; peak growth / body XML bytes")
    for case in ("import", "compare", "analyze"):
        result = subprocess.run(
            [sys.executable, "-P", "-c", CASE, here, case, str(count)],
            capture_output=True,
            text=True,
            check=True,
        )
        print(f"  {case:8} {float(result.stdout):6.1f}x")


if __name__ == "__main__":
    main()
