"""Checks that wheels carry the notices of what they redistribute.

    python scripts/check_notices.py WHEEL...

Every library auditwheel bundled under quorvel.libs/ needs its licence text
among the wheel's licence files (*.dist-info/licenses/, which the build fills
from license-files in pyproject.toml), and so does the schema data the module
embeds. Prints what is missing and exits with 1; scripts/wheel_check.sh runs
it on every wheel. A library bundled for the first time fails the check until
its text is in LICENSES/third-party/ and it has an entry in LIBRARY_NOTICES.
"""

import re
import sys
import zipfile
from pathlib import PurePosixPath

LIBS = "quorvel.libs/"

_ICU = ("LICENSES/third-party/icu.txt", "LICENSES/third-party/icu-LICENSE.txt")

# The licence files of each bundled library, by the name auditwheel keeps in
# front of its hash (libicuuc-6ae74e03.so.72.1 is libicuuc). The first file of
# each is the copyright file of the Debian package the library comes from.
LIBRARY_NOTICES = {
    "libdeflate": ("LICENSES/third-party/libdeflate.txt",),
    "libicudata": _ICU,
    "libicui18n": _ICU,
    "libicuuc": _ICU,
    "liblzma": ("LICENSES/third-party/xz-utils.txt",),
    "libre2": ("LICENSES/third-party/re2.txt",),
    "libxml2": ("LICENSES/third-party/libxml2.txt",),
}

# The data the module embeds from data/vocabulary: the SDK schema data (MIT)
# and the XSD files, whose terms the table in LICENSES.md gives per file, with
# the texts it names.
DATA_NOTICES = (
    "data/vocabulary/LICENSES.md",
    "data/LICENSES/MIT.txt",
    "data/LICENSES/W3C-20150513.txt",
    "data/LICENSES/LicenseRef-Ecma-documentation.txt",
)

_BUNDLED = re.compile(r"(?P<name>.+?)(?:-[0-9a-f]{8})?\.so(?:\.[0-9.]+)?")


def bundled_name(file_name: str) -> str:
    """The library's name without auditwheel's hash and the soname's version."""
    match = _BUNDLED.fullmatch(file_name)
    return match["name"] if match else file_name


def wheel_contents(wheel) -> tuple[list[str], dict[str, int]]:
    """The file names under quorvel.libs/, and the size of each licence file by
    its path under *.dist-info/licenses/."""
    with zipfile.ZipFile(wheel) as archive:
        entries = [info for info in archive.infolist() if not info.is_dir()]
    bundled = []
    licence_sizes = {}
    for info in entries:
        parts = PurePosixPath(info.filename).parts
        if len(parts) > 2 and parts[0].endswith(".dist-info") and parts[1] == "licenses":
            licence_sizes["/".join(parts[2:])] = info.file_size
        elif info.filename.startswith(LIBS) and len(parts) == 2:
            bundled.append(parts[1])
    return sorted(bundled), licence_sizes


def missing_notices(wheel) -> list[str]:
    """One line per notice the wheel lacks (or carries empty); none when complete."""
    bundled, licence_sizes = wheel_contents(wheel)
    problems = []

    def need(path, what):
        size = licence_sizes.get(path)
        if size is None:
            problems.append(f"{what}: {path} is not among the wheel's licence files")
        elif size == 0:
            problems.append(f"{what}: {path} is empty")

    for library in bundled:
        name = bundled_name(library)
        if name not in LIBRARY_NOTICES:
            problems.append(
                f"{LIBS}{library}: no notice is known for {name}; copy its licence text into "
                "LICENSES/third-party/ and name it in LIBRARY_NOTICES (scripts/check_notices.py)"
            )
            continue
        for path in LIBRARY_NOTICES[name]:
            need(path, f"{LIBS}{library}")
    for path in DATA_NOTICES:
        need(path, "embedded schema data")
    return problems


def main(wheels: list[str]) -> int:
    status = 0
    for wheel in wheels:
        problems = missing_notices(wheel)
        for problem in problems:
            print(f"{wheel}: {problem}", file=sys.stderr)
        if problems:
            status = 1
        else:
            bundled, licence_sizes = wheel_contents(wheel)
            print(
                f"{wheel}: {len(licence_sizes)} licence files cover its {len(bundled)} bundled "
                "libraries and the embedded schema data"
            )
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
