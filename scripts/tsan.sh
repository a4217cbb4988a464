#!/usr/bin/env bash
# The module under ThreadSanitizer: builds it with QUORVEL_TSAN=ON (and the
# test probes) in build/tsan, installs it into build/tsan-site (the
# development install in .venv stays as it is), then runs with libtsan
# preloaded:
#   - the tests that start threads (pytest -m threads; tests/conftest.py
#     marks them and fails a test that starts a thread without the mark);
#   - tests/thread_stress.py, readers against writers on shared trees and
#     packages, once as it is and once with QUORVEL_CHECK_VIEWS=1.
# Every process writes its reports to build/tsan-logs (halt_on_error=0, so
# all are counted); scripts/tsan_summary.py counts them by kind and shows
# each distinct one. Exits non-zero on any report, failed test or wrong
# answer of the stress.
#
#     scripts/tsan.sh [--short] [--seconds N] [--no-build]
#
# --seconds: run time of each stress scenario (default 20; --short: 5).
# --no-build: reuse build/tsan-site as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python.sh
seconds=20
build=1
while [ $# -gt 0 ]; do
    case $1 in
        --short) seconds=5 ;;
        --seconds) seconds=$2; shift ;;
        --no-build) build=0 ;;
        *) echo "usage: scripts/tsan.sh [--short] [--seconds N] [--no-build]" >&2; exit 2 ;;
    esac
    shift
done
start=$(date +%s)
stage() { echo "== $1 (at $(($(date +%s) - start)) s)"; }

if [ $build -eq 1 ]; then
    stage "ThreadSanitizer build (build/tsan)"
    # The object files are unstripped, so the reports name files and lines.
    export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
    rm -rf build/tsan-wheel build/tsan-site
    build_wheel .venv/bin/python build/tsan build/tsan-wheel cmake.define.QUORVEL_TSAN=ON \
        cmake.define.QUORVEL_SANITIZE=OFF cmake.define.QUORVEL_TEST_PROBE=ON install.strip=false
    .venv/bin/python -m pip install -q --no-deps --target build/tsan-site build/tsan-wheel/quorvel-*.whl
fi

logs=$PWD/build/tsan-logs
rm -rf "$logs"
status=0
# Runs a command under ThreadSanitizer, its reports in build/tsan-logs/NAME.
# exitcode=0: a report does not change the exit status, which stays the
# command's own (a failed test, a wrong answer); the logs are counted below.
tsan() {
    local name=$1; shift
    mkdir -p "$logs/$name"
    env LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" PYTHONMALLOC=malloc \
        PYTHONPATH="$PWD/build/tsan-site" \
        TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=0 exitcode=0 second_deadlock_stack=1 log_path=$logs/$name/report" \
        "$@" || { echo "$name: exit $?"; status=1; }
}

stage "thread tests"
# Python directly, as scripts/test.sh runs it: bash itself crashes with the
# runtime preloaded.
tsan tests .venv/bin/python -P -m pytest -q -p no:cacheprovider --import-mode=importlib --rootdir=. \
    tests -m threads
stage "readers and writers, ${seconds} s per scenario"
tsan stress .venv/bin/python tests/thread_stress.py --seconds "$seconds"
stage "readers and writers with the view check"
tsan stress-views env QUORVEL_CHECK_VIEWS=1 .venv/bin/python tests/thread_stress.py \
    --seconds "$seconds" --scenario find-edit --scenario mixed

stage "reports"
for name in tests stress stress-views; do
    echo "$name: $(.venv/bin/python scripts/tsan_summary.py --count "$logs/$name" || true)"
done
.venv/bin/python scripts/tsan_summary.py "$logs"/* || status=1
echo "ThreadSanitizer run: $(($(date +%s) - start)) s, exit $status"
exit $status
