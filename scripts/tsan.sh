#!/usr/bin/env bash
# ThreadSanitizer build and tests (not part of CI). Arguments name the labels
# to run (default: core api); a report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build-tsan
labels=("$@")
if [ ${#labels[@]} -eq 0 ]; then
  labels=(core api)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
# Qt and the system libraries are not instrumented: their own accesses are
# not checked (scripts/tsan-qt.supp says what of Qt's hand-overs is listed).
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-qt.supp ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
regex="^($(IFS='|'; echo "${labels[*]}"))\$"
cd "$build" && ctest --output-on-failure -j"$(nproc)" -L "$regex"
