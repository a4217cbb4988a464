#!/usr/bin/env bash
# Checks formatting and lints: clang-format over the C++ sources, ruff over
# the Python files, then clang-tidy (scripts/tidy.sh) when present.
# Fix formatting with: clang-format-19 -i FILES; .venv/bin/ruff format .
set -euo pipefail
cd "$(dirname "$0")/.."

ruff=.venv/bin/ruff
[ -x "$ruff" ] || ruff=$(command -v ruff) || { echo "ruff not found; run scripts/setup.sh" >&2; exit 1; }

echo "== clang-format"
find src tests/native fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
    sort -z | xargs -0 clang-format-19 --dry-run -Werror

echo "== ruff"
"$ruff" check --no-cache .
"$ruff" format --no-cache --check .

if [ -f scripts/tidy.sh ]; then
    echo "== clang-tidy"
    bash scripts/tidy.sh
fi
