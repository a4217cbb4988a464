"""XSD validation of the projected view: the embedded set, what the
projection keeps, cuts out and drops, how libxml2's errors come back as
issues or gaps, the per-thread compilation and its temporary directory."""

from __future__ import annotations

import json
import os
import sys
import threading
from pathlib import Path

import pytest

import schema_probe
from helpers import run_process
from quorvel import _core
from validation_fixtures import MC, W14, XSD_PROVENANCE, W, analyze, document

XSD_FILES = [
    "dml-chart.xsd",
    "dml-chartDrawing.xsd",
    "dml-diagram.xsd",
    "dml-lockedCanvas.xsd",
    "dml-main.xsd",
    "dml-picture.xsd",
    "dml-wordprocessingDrawing.xsd",
    "shared-commonSimpleTypes.xsd",
    "shared-customXmlSchemaProperties.xsd",
    "shared-math.xsd",
    "shared-relationshipReference.xsd",
    "w14.xsd",
    "w15.xsd",
    "w16.xsd",
    "w16cei.xsd",
    "w16cex.xsd",
    "w16cid.xsd",
    "w16du.xsd",
    "w16sdtdh.xsd",
    "w16sdtfl.xsd",
    "w16se.xsd",
    "wml.xsd",
    "xml.xsd",
]


def xsd_issues(report):
    return [(i["rule_id"], i["node"]) for i in report["issues"] if i["category"] == "xsd"]


def xsd_gaps(report):
    return [g for g in report["coverage"]["gaps"] if g.startswith("xsd:")]


class TestSources:
    probe = None

    @classmethod
    def setup_class(cls):
        cls.probe = schema_probe.load()

    def test_imports_declarations_and_core_namespaces(self):
        imports, core, declarations = self.probe.xsd_sources()
        locations = [
            part.split('schemaLocation="')[1].split('"')[0]
            for part in imports.split("<xs:import ")[1:]
        ]
        assert locations == XSD_FILES
        assert imports.endswith(
            '<xs:import namespace="http://www.w3.org/XML/1998/namespace" schemaLocation="xml.xsd"/>'
        )
        assert len(declarations) == 74
        assert {f"{{{W}}}document", f"{{{W}}}styles", f"{{{W14}}}checkbox"} <= set(declarations)
        assert f"{{{W}}}p" not in declarations
        assert len(core) == 13 and W in core and W14 not in core

    def test_pairing_refuses_a_copy_that_does_not_line_up(self):
        self.probe.xsd_pair("<a><b/><c><d/></c></a>", 4)
        for count in (3, 5):
            with pytest.raises(ValueError, match="does not line up"):
                self.probe.xsd_pair("<a><b/><c><d/></c></a>", count)


def test_plain_document_is_one_root_with_located_errors():
    produced = analyze(document('<w:p><w:pPr><w:jc w:val="nowhere"/></w:pPr></w:p>'))
    assert produced["coverage"]["xsd_roots_checked"] == 1
    issue = produced["issues"][-1]
    assert (issue["rule_id"], issue["node"], issue["rule_provenance"]) == (
        "xsd-1840",
        4,
        XSD_PROVENANCE,
    )
    assert issue["actual"] == issue["actual"].strip() and "nowhere" in issue["actual"]


CHECKBOX = f'<w:p xmlns:w14="{W14}"><w:r/><w14:checkbox/><w:pPr/></w:p>'


def test_extension_element_is_cut_out_and_validated_on_its_own():
    produced = analyze(document(CHECKBOX))
    assert produced["coverage"]["xsd_roots_checked"] == 2
    assert f"xsd:extension-placement:{{{W14}}}checkbox" in produced["coverage"]["gaps"]
    # pPr after r is out of order, but its parent lost a child to the cut-out.
    assert "xsd:projected-content-model:5" in produced["coverage"]["gaps"]
    assert xsd_issues(produced) == []


def test_extension_element_stays_for_an_older_target():
    produced = analyze(document(CHECKBOX), "Office2007")
    assert produced["coverage"]["xsd_roots_checked"] == 1
    assert xsd_gaps(produced) == []
    assert ("xsd-1871", 4) in xsd_issues(produced)


@pytest.mark.parametrize(
    ("target", "ignorable", "issues", "gaps"),
    [
        ("Microsoft365", "", [], [f"xsd:extension-attribute:{{{W14}}}paraId"]),
        ("Office2007", "", [("xsd-1866", 2)], []),
        ("Office2007", ' mc:Ignorable="w14"', [], [f"xsd:extension-attribute:{{{W14}}}paraId"]),
    ],
)
def test_extension_attributes(target, ignorable, issues, gaps):
    decls = f' xmlns:w14="{W14}" xmlns:mc="{MC}"{ignorable}'
    produced = analyze(document('<w:p w14:paraId="0A1B2C3D"/>', decls), target)
    assert xsd_issues(produced) == issues
    assert xsd_gaps(produced) == gaps


def test_alternate_content_never_reaches_libxml2():
    body = (
        f'<mc:AlternateContent xmlns:mc="{MC}" xmlns:w14="{W14}"><mc:Choice Requires="w14">'
        "stray text<w:p/></mc:Choice><mc:Fallback><w:tbl/></mc:Fallback></mc:AlternateContent>"
    )
    produced = analyze(document(body))
    assert xsd_issues(produced) == []
    assert xsd_gaps(produced) == []


def test_custom_root_has_no_declaration():
    produced = analyze(b'<x:data xmlns:x="urn:x"><x:item/></x:data>')
    assert produced["coverage"]["xsd_roots_checked"] == 0
    assert "xsd:no-root-declaration:{urn:x}data" in produced["coverage"]["gaps"]
    assert produced["issues"] == []


def test_text_node_over_ten_megabytes_validates():
    produced = analyze(document(f"<w:p><w:r><w:t>{'a' * (11 << 20)}</w:t></w:r></w:p>"))
    assert produced["coverage"]["xsd_roots_checked"] == 1
    assert produced["issues"] == []


def test_two_threads_validate_at_once():
    data = document('<w:p><w:pPr><w:jc w:val="nowhere"/></w:pPr></w:p>')
    expected = _core.analyze(_core.Xml(data))
    barrier = threading.Barrier(2)
    results = []

    def work():
        barrier.wait()
        results.append(_core.analyze(_core.Xml(data)))

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected, expected]


SCRIPT = """
import json, sys
from quorvel import _core
tree = _core.Xml(sys.argv[1].encode())
try:
    print(json.loads(_core.analyze(tree))["coverage"]["xsd_roots_checked"])
except OSError as fault:
    print("OSError", fault)
"""


def run_isolated(tmpdir: bytes | str) -> str:
    env = dict(os.environ)
    env = {k: v for k, v in env.items() if k not in ("TMPDIR", "TMP", "TEMP")}
    env_bytes = {k.encode(): v.encode() for k, v in env.items()}
    env_bytes[b"TMPDIR"] = tmpdir if isinstance(tmpdir, bytes) else tmpdir.encode()
    env_bytes[b"PYTHONPATH"] = os.pathsep.join(sys.path).encode()
    data = document("<w:p/>").decode()
    done = run_process(
        [sys.executable, "-c", SCRIPT, data],
        env=env_bytes,
        check=True,
    )
    return done.stdout.decode().strip()


def test_temporary_directory_is_removed(tmp_path):
    assert run_isolated(str(tmp_path)) == "1"
    assert list(tmp_path.iterdir()) == []


def test_missing_temporary_directory_is_an_os_error(tmp_path):
    assert run_isolated(str(tmp_path / "absent")).startswith("OSError")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "name",
    [
        b"\xff\xfe",  # bytes that never occur in UTF-8
        b"\xc0\xaf",  # overlong "/"
        b"\xe0\x80\xaf",  # overlong "/" in three bytes
        b"\xed\xa0\x80",  # the surrogate U+D800
        b"\xf4\x90\x80\x80",  # above U+10FFFF
    ],
)
def test_temporary_path_that_is_not_utf8_is_an_os_error(tmp_path, name):
    odd = os.fsencode(tmp_path) + b"/" + name
    os.mkdir(odd)
    assert run_isolated(odd) == "OSError temporary directory path is not valid UTF-8"
    assert os.listdir(odd) == []


def test_file_in_place_of_the_temporary_directory(tmp_path):
    blocker = Path(tmp_path / "file")
    blocker.write_bytes(b"")
    assert run_isolated(str(blocker)).startswith("OSError")
    assert [p.name for p in tmp_path.iterdir()] == ["file"]


PER_THREAD = """
import os, sys, threading
from quorvel import _core
tree = _core.Xml(sys.argv[1].encode())
_core.analyze(tree)
good = os.environ["TMPDIR"]
os.environ["TMPDIR"] = os.path.join(good, "absent")
_core.analyze(tree)  # compiled already: no directory needed
outcome = []
def second():
    for _ in range(2):
        try:
            _core.analyze(tree)
            outcome.append("ok")
        except OSError:
            outcome.append("OSError")
            os.environ["TMPDIR"] = good
worker = threading.Thread(target=second)
worker.start()
worker.join()
print(" ".join(outcome))
"""


def test_compilation_once_per_thread_and_again_after_a_failure(tmp_path):
    env = {**os.environ, "TMPDIR": str(tmp_path), "PYTHONPATH": os.pathsep.join(sys.path)}
    done = run_process(
        [sys.executable, "-c", PER_THREAD, document("<w:p/>").decode()],
        env=env,
        check=True,
    )
    assert done.stdout.decode().split() == ["OSError", "ok"]
    assert list(tmp_path.iterdir()) == []


WRITE_FAILS = """
import resource, signal, sys
from quorvel import _core
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
tree = _core.Xml(sys.argv[1].encode())
_core.Xml(b"<a/>")  # the module is loaded before the limit
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
try:
    _core.analyze(tree)
    print("ok")
except OSError as fault:
    print("OSError", fault)
"""


def test_directory_removed_when_a_file_cannot_be_written(tmp_path):
    env = {**os.environ, "TMPDIR": str(tmp_path), "PYTHONPATH": os.pathsep.join(sys.path)}
    done = run_process(
        [sys.executable, "-c", WRITE_FAILS, document("<w:p/>").decode()],
        env=env,
        check=True,
    )
    assert done.stdout.decode().startswith("OSError File too large")
    assert list(tmp_path.iterdir()) == []


def test_report_of_the_thread_matches_a_fresh_process(tmp_path):
    produced = json.loads(_core.analyze(_core.Xml(document("<w:p/>"))))
    assert produced["coverage"]["xsd_roots_checked"] == int(run_isolated(str(tmp_path)))
