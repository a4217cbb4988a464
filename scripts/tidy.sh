#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy, every warning an error) over every
# C++ source under src/, in parallel; exits non-zero on any finding. The
# compile commands come from a CMake configure in build/tidy made with clang,
# whose C++23 mode parses libstdc++'s <expected>.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -x .venv/bin/python ]; then
    python="$PWD/.venv/bin/python"
else
    source scripts/python.sh
    python=$(find_python)
fi

cmake -S . -B build/tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_COMPILER=clang++-19 -DPython_EXECUTABLE="$python" -DQUORVEL_TEST_PROBE=OFF >/dev/null

# One file per clang-tidy process, all cores busy; the per-file count of
# warnings suppressed in system headers is dropped from the output.
find src -name '*.cpp' -print0 | sort -z |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy-19 -p build/tidy --quiet 2>&1 |
    { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
echo "clang-tidy: no findings"
