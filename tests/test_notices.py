"""The notices the wheels must carry (scripts/check_notices.py, run by
scripts/wheel_check.sh): the check on wheels built here in memory, and the
repository's copies of the texts against the build and the machine's Debian
packages."""

import fnmatch
import os
import shutil
import subprocess
import tomllib
import zipfile
from pathlib import Path

import pytest

import quorvel._core
from helpers import load_script

ROOT = Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "check_notices.py"


@pytest.fixture(scope="module")
def check():
    return load_script(SCRIPT)


# What auditwheel bundled into the wheels of the build machine.
BUNDLED = [
    "libdeflate-7a207818.so.0",
    "libicudata-5f572a05.so.72.1",
    "libicuuc-6ae74e03.so.72.1",
    "liblzma-aaead752.so.5.4.1",
    "libre2-d7184d99.so.9.0.0",
    "libxml2-437e68a2.so.2.9.14",
]
DIST_INFO = "quorvel-0.1.0.dist-info"


def all_notices(check):
    paths = {path for paths in check.LIBRARY_NOTICES.values() for path in paths}
    return sorted(paths | set(check.DATA_NOTICES))


def write_wheel(path, libraries, licences, elsewhere=()):
    """A wheel's layout: the module, quorvel.libs/, and the licence files under
    the dist-info's licenses/; `elsewhere` are files at other places."""
    with zipfile.ZipFile(path, "w") as wheel:
        wheel.writestr("quorvel/__init__.py", "")
        wheel.writestr("quorvel/_core.cpython-313-x86_64-linux-gnu.so", b"\x7fELF")
        for library in libraries:
            wheel.writestr(f"quorvel.libs/{library}", b"\x7fELF")
        wheel.writestr(f"{DIST_INFO}/METADATA", "Metadata-Version: 2.4\nName: quorvel\n")
        for name, text in licences.items():
            wheel.writestr(f"{DIST_INFO}/licenses/{name}", text)
        for name in elsewhere:
            wheel.writestr(name, b"text")
    return path


def drop(*names):
    def change(libraries, licences):
        for name in names:
            del licences[name]
        return libraries, licences, ()

    return change


def empty(name):
    def change(libraries, licences):
        licences[name] = b""
        return libraries, licences, ()

    return change


def moved_out(name):
    def change(libraries, licences):
        del licences[name]
        return libraries, licences, (name, f"quorvel/{Path(name).name}")

    return change


def bundle(library):
    def change(libraries, licences):
        return [*libraries, library], licences, ()

    return change


def no_libraries(*dropped):
    def change(libraries, licences):
        for name in dropped:
            del licences[name]
        return [], licences, ()

    return change


# change -> the problems reported, each as the fragments it must contain.
CASES = {
    "complete": (lambda libraries, licences: (libraries, licences, ()), []),
    "one library's text missing": (
        drop("LICENSES/third-party/re2.txt"),
        [["libre2-d7184d99.so.9.0.0", "LICENSES/third-party/re2.txt", "not among"]],
    ),
    "a text two libraries share missing": (
        drop("LICENSES/third-party/icu.txt"),
        [
            ["libicudata-5f572a05.so.72.1", "icu.txt"],
            ["libicuuc-6ae74e03.so.72.1", "icu.txt"],
        ],
    ),
    "ICU's own licence missing": (
        drop("LICENSES/third-party/icu-LICENSE.txt"),
        [["libicudata", "icu-LICENSE.txt"], ["libicuuc", "icu-LICENSE.txt"]],
    ),
    "the XSD terms missing": (
        drop("data/vocabulary/LICENSES.md"),
        [["embedded schema data", "data/vocabulary/LICENSES.md"]],
    ),
    "the SDK data's MIT text missing": (
        drop("data/LICENSES/MIT.txt"),
        [["embedded schema data", "MIT.txt"]],
    ),
    "an empty text": (
        empty("LICENSES/third-party/xz-utils.txt"),
        [["liblzma-aaead752.so.5.4.1", "xz-utils.txt", "is empty"]],
    ),
    "texts outside the dist-info's licenses/": (
        moved_out("LICENSES/third-party/libxml2.txt"),
        [["libxml2-437e68a2.so.2.9.14", "libxml2.txt", "not among"]],
    ),
    "a library with no known notice": (
        bundle("libabsl_base-0123abcd.so.2206.0.0"),
        [["libabsl_base-0123abcd.so.2206.0.0", "no notice is known for libabsl_base"]],
    ),
    "no bundled libraries": (no_libraries(), []),
    "no bundled libraries, a data text missing": (
        no_libraries("data/LICENSES/W3C-20150513.txt"),
        [["embedded schema data", "W3C-20150513.txt"]],
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_wheel_check_reports_each_missing_notice(check, tmp_path, case):
    change, expected = CASES[case]
    licences = {name: (ROOT / name).read_bytes() for name in all_notices(check)}
    libraries, licences, elsewhere = change(list(BUNDLED), licences)
    wheel = write_wheel(tmp_path / "quorvel.whl", libraries, licences, elsewhere)
    problems = check.missing_notices(wheel)
    assert len(problems) == len(expected), problems
    for problem, fragments in zip(problems, expected, strict=True):
        for fragment in fragments:
            assert fragment in problem, (fragment, problem)
    assert check.main([str(wheel)]) == (1 if expected else 0)


@pytest.mark.parametrize(
    ("file_name", "name"),
    [
        ("libicuuc-6ae74e03.so.72.1", "libicuuc"),
        ("libdeflate-7a207818.so.0", "libdeflate"),
        ("libxml2-437e68a2.so.2.9.14", "libxml2"),
        ("libre2.so.9", "libre2"),
        ("libfoo-2.0-0123abcd.so.1", "libfoo-2.0"),
        ("libabsl_base-0123abcd.so", "libabsl_base"),
    ],
)
def test_bundled_library_names(check, file_name, name):
    assert check.bundled_name(file_name) == name


def test_every_notice_goes_into_the_wheel(check):
    """Each text the check asks for exists, is not empty, and is matched by
    license-files, which decides what the build puts under licenses/."""
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    assert "license" not in project  # the project's own licence is its owner's choice
    patterns = project["license-files"]
    for pattern in patterns:
        assert list(ROOT.glob(pattern)), f"license-files pattern matches nothing: {pattern}"
    for path in all_notices(check):
        assert (ROOT / path).stat().st_size > 0, path
        assert any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns), path


def debian_package(library):
    """The Debian package that installed a library file, or None."""
    resolved = str(Path(library).resolve())
    for candidate in dict.fromkeys([library, resolved, resolved.removeprefix("/usr")]):
        found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0]
    return None


# Loaded from the system in every wheel, as the manylinux policy allows
# (scripts/wheel_check.sh): the C and C++ runtime and libz.
SYSTEM = ("linux-vdso", "ld-linux", "libc.", "libm.", "libdl.", "librt.", "libpthread.")
SYSTEM += ("libstdc++.", "libgcc_s.", "libz.")
# The sanitizer runtimes of the CI's sanitized builds, which no wheel is made of.
SYSTEM += ("libasan.", "libubsan.", "libtsan.")


@pytest.mark.skipif(not shutil.which("dpkg") or not shutil.which("ldd"), reason="not Debian")
def test_notices_match_the_packages_the_module_links(check):
    """Every library the module loads, other than the system's, has a notice,
    and the copy is the current copyright file of the Debian package it comes
    from: a package update or another Debian release shows up here first."""
    environment = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    listing = subprocess.run(
        ["ldd", quorvel._core.__file__], capture_output=True, text=True, env=environment
    )
    assert listing.returncode == 0, listing.stderr
    loaded = {}
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1] == "=>" and not fields[0].startswith(SYSTEM):
            loaded[fields[0]] = fields[2]
    assert {"libicuuc", "libre2", "libxml2", "libdeflate"} <= {
        check.bundled_name(soname) for soname in loaded
    }
    compared = 0
    for soname, path in sorted(loaded.items()):
        name = check.bundled_name(soname)
        assert name in check.LIBRARY_NOTICES, f"{soname} ({path}) would be bundled with no notice"
        package = debian_package(path)
        assert package, f"no Debian package owns {path}"
        copyright_file = Path("/usr/share/doc") / package / "copyright"
        if not copyright_file.is_file():
            continue
        notice = ROOT / check.LIBRARY_NOTICES[name][0]
        assert notice.read_bytes() == copyright_file.read_bytes(), (
            f"{notice.relative_to(ROOT)} differs from {copyright_file}: copy it again"
        )
        compared += 1
        if name == "libicuuc":
            version = Path(path).resolve().name.removeprefix("libicuuc.so.")
            upstream = Path("/usr/share/icu") / version / "LICENSE"
            if upstream.is_file():
                notice = ROOT / "LICENSES/third-party/icu-LICENSE.txt"
                assert notice.read_bytes() == upstream.read_bytes(), f"differs from {upstream}"
    assert compared, "no copyright file of the linked packages is installed"
