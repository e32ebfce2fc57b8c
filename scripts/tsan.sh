#!/usr/bin/env bash
# ThreadSanitizer build of the core tests (not part of CI).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build-tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-qt.supp ${TSAN_OPTIONS:-}"
cd "$build" && ctest --output-on-failure -L "${1:-core}"
