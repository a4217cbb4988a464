#!/usr/bin/env bash
# Replays the fuzz seeds and the kept regression inputs through the plain
# replay executables of a build configured with -DQUORVEL_FUZZ_REPLAY=ON (CI:
# the sanitizer build). The seeds are made afresh by fuzz/make_seeds.py; the
# regression inputs are the files under fuzz/regressions/<target>/ (the plain
# test run replays them too, tests/test_fuzz_regressions.py); the package
# target also reads the corpora of real documents under data/.
#
#     scripts/fuzz_replay.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz_replay.sh BUILD_DIR}
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
.venv/bin/python fuzz/make_seeds.py "$seeds"

documents="data/corpus data/corpus-features"

# Leaks count here: no Python runtime shares the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
regressions=fuzz/regressions
declare -A inputs=(
    [xml_parse]="$seeds/xml $regressions/xml_parse"
    [xml_fragment]="$seeds/fragment $regressions/xml_fragment"
    [package_open]="$seeds/package $regressions/package_open $documents"
    [package_parts]="$seeds/parts $regressions/package_parts"
    [image_header]="$seeds/image $regressions/image_header"
)
count=0
for target in "$build"/fuzz/fuzz_*; do
    name=${target##*/fuzz_}
    [ -n "${inputs[$name]:-}" ] || { echo "no seeds for fuzz target $name" >&2; exit 1; }
    # shellcheck disable=SC2086  # one word per input folder
    "$target" ${inputs[$name]}
    count=$((count + 1))
done
[ "$count" -eq "${#inputs[@]}" ] || { echo "$count of ${#inputs[@]} fuzz targets built" >&2; exit 1; }
