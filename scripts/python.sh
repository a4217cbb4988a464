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
