#!/usr/bin/env bash
# Runs the test suite against the module installed in .venv: the whole of
# tests/, or only the tests named (files, folders or pytest node ids such as
# tests/test_import.py::test_source_is_never_changed, relative to the current
# folder). Every other argument goes to pytest as it is.
#
#     scripts/test.sh [PYTEST_OPTION...] [TEST_ID...]
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD

arguments=()
named=0
value=0  # the argument before took a separate value (-m EXPR, --deselect ID, ...)
for argument in "$@"; do
    path=${argument%%::*}
    full=$path
    [[ $path == /* ]] || full=$here/$path
    if [ $value -eq 0 ] && [[ $argument != -* ]] && [ -n "$path" ] && [ -e "$full" ]; then
        # A test id: its path made relative to the root, where pytest runs.
        relative=$(realpath -s --relative-to="$root" "$full")
        argument=$relative${argument:${#path}}
        named=1
    fi
    value=0
    case $argument in
        -m | -k | -p | -c | -o | -W | -r | --deselect | --ignore | --ignore-glob | --rootdir | \
            --basetemp | --maxfail | --durations | --confcutdir | --junit-xml | --log-level | --tb)
            value=1 ;;
    esac
    arguments+=("$argument")
done
[ $named -eq 1 ] || arguments=(tests "${arguments[@]}")
exec .venv/bin/python -P -m pytest -q -p no:cacheprovider --import-mode=importlib --rootdir=. "${arguments[@]}"
