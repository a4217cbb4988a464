#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy, every warning an error) over every
# C++ source under src/, in parallel; exits non-zero on any finding. The
# compile commands come from a CMake configure in build/tidy made with clang,
# whose C++23 mode parses libstdc++'s <expected>.
#
# A source whose translation unit comes out clean is remembered in a cache
# (QUORVEL_TIDY_CACHE, default ~/.cache/quorvel/tidy), keyed by the
# clang-tidy version, .clang-tidy, the file's path in the checkout and its
# preprocessed text (every header it includes, without line markers, so the
# key does not depend on where the checkout lies). Only sources whose key is
# not there are checked again; findings are never cached.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -x .venv/bin/python ]; then
    python="$PWD/.venv/bin/python"
else
    source scripts/python.sh
    python=$(find_python)
fi
cache=${QUORVEL_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/tidy}
mkdir -p "$cache"

cmake -S . -B build/tidy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_COMPILER=clang++-19 -DPython_EXECUTABLE="$python" -DQUORVEL_TEST_PROBE=OFF >/dev/null

# "SOURCE KEY" for every source under src/ whose key is not in the cache.
pending=$("$python" - build/tidy/compile_commands.json "$cache" "$(nproc)" <<'PY'
import hashlib, json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

commands, cache, jobs = json.loads(Path(sys.argv[1]).read_text()), Path(sys.argv[2]), int(sys.argv[3])
root = Path.cwd()
version = subprocess.run(["clang-tidy-19", "--version"], capture_output=True, check=True).stdout
config = (root / ".clang-tidy").read_bytes()

def key(entry):
    source = Path(entry["file"]).resolve()
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD") and arg != entry["file"]:
            kept.append(arg)
    text = subprocess.run(kept + ["-E", "-P", str(source), "-o", "-"], cwd=entry["directory"],
                          capture_output=True, check=True).stdout
    # The flags belong in the key (a new warning flag must check again), with
    # the checkout's own paths left out so that the key does not depend on
    # where the checkout lies.
    flags = "\0".join(kept).replace(str(root), "<root>").encode()
    digest = hashlib.sha256(version + config + flags + b"\0" + str(source.relative_to(root)).encode() + b"\0" + text)
    return source.relative_to(root), digest.hexdigest()

entries = [e for e in commands if Path(e["file"]).resolve().is_relative_to(root / "src")]
with ThreadPoolExecutor(jobs) as pool:
    for source, digest in sorted(pool.map(key, entries)):
        if not (cache / digest).exists():
            print(source, digest)
PY
)
total=$(find src -name '*.cpp' | wc -l)
todo=$(printf '%s' "$pending" | grep -c . || true)
echo "clang-tidy: $todo of $total sources to check ($((total - todo)) clean in the cache $cache)"

# One file per clang-tidy process, all cores busy; the per-file count of
# warnings suppressed in system headers is dropped from the output.
[ "$todo" -eq 0 ] || printf '%s\n' "$pending" |
    xargs -n 2 -P "$(nproc)" sh -c 'clang-tidy-19 -p build/tidy --quiet "$2" && touch "$1/$3"' tidy "$cache" 2>&1 |
    { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
echo "clang-tidy: no findings"
