# Sourced by the other scripts: picks the Python to build and test with.
# CPython 3.13 when the machine has it, else the newest python3 >= 3.11.
find_python() {
    local candidate
    for candidate in /usr/bin/python3.13 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13*/bin/python3.13 \
                     "$(command -v python3.13 2>/dev/null)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
    done
    for candidate in python3.12 python3.11 python3; do
        if command -v "$candidate" >/dev/null 2>&1 &&
           "$candidate" -c 'import sys; sys.exit(sys.version_info < (3, 11))'; then
            echo "no CPython 3.13 found; falling back to $("$candidate" --version)" >&2
            command -v "$candidate"; return 0
        fi
    done
    echo "no Python >= 3.11 found" >&2
    return 1
}

# Every CPython the package supports (requires-python >= 3.11) that the
# machine has, one path per line, oldest first. pyenv's builds come before the
# system's: switching build/release between a pyenv and a Debian interpreter
# was seen to recompile every object, not only the Python face.
supported_pythons() {
    local minor candidate
    for minor in 11 12 13 14; do
        for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3."$minor".*/bin/python3."$minor" "/usr/bin/python3.$minor" \
                         "$(command -v "python3.$minor" 2>/dev/null)"; do
            if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; break; fi
        done
    done
}

# The build backend (scikit-build-core, with CMake and Ninja from PyPI) in one
# folder that every interpreter imports through PYTHONPATH; prints its path.
# pip's isolated build environment lives at a new path on every run, and
# scikit-build-core wipes a build folder whose backend path changed: with one
# backend path, build/release serves the development install and the wheel of
# every supported Python, which recompile only the module's Python face.
# Keep the requirement in step with [build-system] in pyproject.toml.
build_backend() {
    local backend="$PWD/build/backend"
    if [ ! -f "$backend/.complete" ]; then
        rm -rf "$backend"
        "$1" -m pip install -q --target "$backend" "scikit-build-core>=0.11" "cmake>=3.26" ninja
        touch "$backend/.complete"
    fi
    echo "$backend"
}

# Builds a wheel of the checkout with PYTHON into OUT_DIR in BUILD_DIR (the
# release build is build/release); further arguments are pip config settings.
#     build_wheel PYTHON BUILD_DIR OUT_DIR [SETTING...]
build_wheel() {
    local python=$1 build=$2 out=$3 backend setting
    shift 3
    backend=$(build_backend "$python")
    local settings=("--config-settings=build-dir=$build")
    for setting in "$@"; do settings+=("--config-settings=$setting"); done
    PYTHONPATH="$backend" "$python" -m pip wheel -q --no-build-isolation --no-deps -w "$out" "${settings[@]}" .
}
