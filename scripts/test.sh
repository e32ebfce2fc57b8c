#!/usr/bin/env bash
# Installs what is missing, builds the sanitized tree and runs every test.
# Extra arguments go to ctest (for example: scripts/test.sh -L dsp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${KV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON >/dev/null
# Qt's code generator can miss a header that arrived with a merge in an existing
# tree; dropping its stamps makes it look again (it regenerates only what changed).
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Leaks fail a test; scripts/lsan.supp names what system libraries leak on
# their own. Each test's own environment (cmake/KvHelpers.cmake) says the same.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
