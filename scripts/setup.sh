#!/usr/bin/env bash
# Installs everything on a fresh Debian machine, builds the module into .venv
# and runs it on a real document. With --packages, installs the Debian
# packages only (CI starts clang-tidy as soon as they are in).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python.sh

# One line as each stage starts, with the time so far, and the time of every
# stage at the end: the build alone takes minutes on a small machine.
started=$(date +%s)
stage_name="" stage_start=$started times=""
stage() {
    local now
    now=$(date +%s)
    [ -z "$stage_name" ] || times="$times${times:+, }$stage_name $((now - stage_start)) s"
    stage_name=$1 stage_start=$now
    [ -z "$2" ] || echo "setup: $2 (at $((now - started)) s)"
}

stage apt "apt packages: checking, installing what is missing"

# Build: compiler, CMake and the libraries the module links. Lint: clang-format
# and clang-tidy 19. unicode-data feeds generated tables; pugixml is a benchmark
# peer only.
packages="libdeflate-dev libxml2-dev nlohmann-json3-dev libre2-dev libicu-dev pkg-config g++ cmake ninja-build
          clang-19 clang-format-19 clang-tidy-19 unicode-data libpugixml-dev"
missing=""
for p in $packages; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi

if [ "${1:-}" = --packages ]; then
    stage end ""
    echo "setup: packages in place in $(($(date +%s) - started)) s"
    exit 0
fi

stage venv "virtual environment .venv"
PYTHON=$(find_python)
if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys' 2>/dev/null; then
    "$PYTHON" -m venv .venv
fi
stage pip "pip, and the build backend in build/backend"
.venv/bin/python -m pip install -q --upgrade pip
build_backend .venv/bin/python >/dev/null
# The test probes (quorvel._schema_probe and the others) expose internal
# services to the tests; they are built only for this development install.
# The module is built in build/release (see build_wheel in scripts/python.sh),
# which scripts/wheel.sh then reuses; the wheel goes in with the test and dev
# requirements, then once more over any earlier install of the same version.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage build "build of the module in build/release (the longest stage: minutes)"
build_wheel .venv/bin/python build/release "$work" cmake.define.QUORVEL_TEST_PROBE=ON cmake.define.QUORVEL_SANITIZE=OFF
wheel=$(ls "$work"/quorvel-*.whl)
stage install "install into .venv with the test and dev requirements"
.venv/bin/python -m pip install -q "$wheel[test,dev]"
.venv/bin/python -m pip install -q --force-reinstall --no-deps "$wheel"
stage demo "demo on a real document"
(cd /tmp && "$OLDPWD/.venv/bin/python" "$OLDPWD/scripts/demo.py")
stage end ""
echo "setup: done in $(($(date +%s) - started)) s ($times)"
