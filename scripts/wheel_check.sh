#!/usr/bin/env bash
# Installs each wheel made by scripts/wheel.sh into a fresh virtual
# environment of the interpreter it was built for and checks that it stands
# on its own: every library the extension loads, other than the system's C
# and C++ runtime, resolves inside the wheel's quorvel.libs/; then it opens a
# real document with it and writes it back. Before that, it checks that the
# wheel carries the licence text of each library it bundles and the notices
# of the schema data the module embeds (scripts/check_notices.py).
#
#     scripts/wheel_check.sh [WHEEL...]      (default dist/quorvel-*.whl)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python.sh
document=$(realpath data/corpus/large-word2010-118-pages-mixed.docx)
if [ $# -eq 0 ]; then set -- dist/quorvel-*.whl; fi

# The interpreter of a wheel's cpXY tag, among the supported ones.
interpreter_for() {
    local candidate
    for candidate in $(supported_pythons); do
        if [ "$("$candidate" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')" = "$1" ]; then
            echo "$candidate"; return 0
        fi
    done
    echo "no interpreter for $1 wheels" >&2
    return 1
}

check() {
    local wheel python
    wheel=$(realpath "$1")
    python=$(interpreter_for "$(basename "$wheel" | grep -oE -- '-cp3[0-9]+-' | head -1 | tr -d -)")
    echo "== $(basename "$wheel") with $("$python" --version)"
    local work site extension libs system status=0
    "$python" scripts/check_notices.py "$wheel" || status=1
    work=$(mktemp -d)
    "$python" -m venv "$work/venv"
    "$work/venv/bin/python" -m pip install -q --no-deps --no-index "$wheel"
    site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
    extension=$(ls "$site"/quorvel/_core.*.so)
    libs="$site/quorvel.libs"
    for typed in _core.pyi py.typed; do
        [ -f "$site/quorvel/$typed" ] || { echo "the wheel lacks quorvel/$typed" >&2; return 1; }
    done
    [ -d "$libs" ] || { echo "the wheel bundles no libraries" >&2; return 1; }

    # Libraries every Linux system provides and the manylinux policy lets wheels
    # rely on (libz among them, which auditwheel therefore leaves out).
    system='^(linux-vdso|ld-linux[-a-z0-9_]*|libc|libm|libdl|librt|libpthread|libstdc\+\+|libgcc_s|libz)\.so'
    env -u LD_LIBRARY_PATH ldd "$extension" > "$work/ldd"
    cat "$work/ldd"
    if grep -q "not found" "$work/ldd"; then echo "unresolved libraries" >&2; status=1; fi
    libs=$(realpath "$libs")
    while read -r name arrow path _; do
        [ "$arrow" = "=>" ] || continue
        echo "$name" | grep -qE "$system" && continue
        case "$(realpath "$path")" in
            "$libs"/*) ;;
            *) echo "$name resolves outside the wheel: $path" >&2; status=1 ;;
        esac
    done < "$work/ldd"
    # The libraries the module links today must be among the bundled ones.
    for wanted in libdeflate libre2 libicuuc libicudata; do
        ls "$libs/$wanted"[-.]* >/dev/null 2>&1 || { echo "$wanted is not bundled" >&2; status=1; }
    done
    for bundled in "$libs"/*; do
        grep -qF "/$(basename "$bundled") " "$work/ldd" || { echo "bundled but not loaded: $bundled" >&2; status=1; }
    done
    [ $status -eq 0 ] || { rm -rf "$work"; return $status; }

    # Run outside the checkout so nothing but the installed wheel can be imported.
    (cd "$work" && "$work/venv/bin/python" - "$document") <<'PY'
import sys
from importlib.metadata import distribution, version
from pathlib import Path

import quorvel
from quorvel import _core

# Both come from the VERSION file.
assert version("quorvel") == quorvel.__version__, (version("quorvel"), quorvel.__version__)
# The notices the metadata names are installed with it.
licence_files = distribution("quorvel").metadata.get_all("License-File") or []
assert licence_files, "the metadata names no licence files"
for name in licence_files:
    assert distribution("quorvel").read_text(f"licenses/{name}"), f"not installed: {name}"
data = Path(sys.argv[1]).read_bytes()
package = _core.Package(data)
tree = package.xml(package.main_part)
assert _core.count_elements(tree) > 1000
assert package.bytes() == data  # unchanged packages come back byte for byte
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
tree.set_attribute(tree.root, W, "conformance", "transitional")
edited = _core.Package(package.bytes())
assert edited.xml(edited.main_part).attribute(tree.root, W, "conformance") == "transitional"
assert edited.part_names() == package.part_names()
print(f"quorvel {quorvel.__version__} from {Path(_core.__file__).parent}:",
      f"{Path(sys.argv[1]).name} opened, {len(package.part_names())} parts,",
      f"{len(tree.element_ids())} elements in {package.main_part}; edited and reopened;",
      f"{len(licence_files)} licence files installed")
PY
    rm -rf "$work"
}

for wheel in "$@"; do check "$wheel"; done
