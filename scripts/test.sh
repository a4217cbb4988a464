#!/usr/bin/env bash
# Runs the whole test suite against the module installed in .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
exec .venv/bin/python -P -m pytest -q -p no:cacheprovider --import-mode=importlib --rootdir=. tests "$@"
