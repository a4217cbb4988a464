#!/usr/bin/env bash
# Runs the test suite (scripts/test.sh; arguments go to pytest) with the wall
# clock moving two seconds at every reading, from 2026-01-01 00:00:00, through
# libfaketime (Debian package faketime). Every ZIP entry a test writes and
# every date the module stamps then differs from the last, so a test that
# compares bytes made at different moments fails here every time, not now
# and then. Not part of CI: a check to run when tests that build packages
# change.
#
# The monotonic clock stays real, as CPython's timed waits need it. Two
# libfaketime faults remain, worked around here:
# - it refuses CPython's sleep (an absolute deadline on the real monotonic
#   clock) with EINVAL, so a sitecustomize on PYTHONPATH, which the test
#   processes and their Python subprocesses load, sleeps through select();
# - its wrapper of timed condition waits upsets the interpreter lock's switch
#   interval, so the tests that measure whether a call releases the
#   interpreter lock (they compare no bytes) are left out. A further -k given
#   here replaces that selection.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v faketime >/dev/null; then
    echo "faketime is not installed (apt-get install -y faketime)" >&2
    exit 2
fi
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
cat >"$site/sitecustomize.py" <<'PY'
import select
import time


def _sleep(seconds):
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    select.select([], [], [], seconds)


time.sleep = _sleep
PY
export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
export FAKETIME_DONT_FAKE_MONOTONIC=1
faketime -f "@2026-01-01 00:00:00 i2.0" scripts/test.sh -k "not interpreter_lock and not keeps_the_lock" "$@"
