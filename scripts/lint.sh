#!/usr/bin/env bash
# Checks formatting and lints: clang-format over the C++ sources, ruff over
# the Python files, then clang-tidy (scripts/tidy.sh) when present, unless
# --no-tidy (CI runs clang-tidy on its own, from the start).
# Fix formatting with: clang-format-19 -i FILES; .venv/bin/ruff format .
#
#     scripts/lint.sh [--no-tidy]
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=1
case "${1:-}" in
    "") ;;
    --no-tidy) tidy=0 ;;
    *) echo "usage: scripts/lint.sh [--no-tidy]" >&2; exit 2 ;;
esac

ruff=.venv/bin/ruff
[ -x "$ruff" ] || ruff=$(command -v ruff) || { echo "ruff not found; run scripts/setup.sh" >&2; exit 1; }

echo "== clang-format"
find src tests/native fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
    sort -z | xargs -0 clang-format-19 --dry-run -Werror

echo "== ruff"
"$ruff" check --no-cache .
"$ruff" format --no-cache --check .

if [ $tidy -eq 1 ] && [ -f scripts/tidy.sh ]; then
    echo "== clang-tidy"
    bash scripts/tidy.sh
fi
