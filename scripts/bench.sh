#!/usr/bin/env bash
# Release build of the benchmarks; runs each and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${KV_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
for b in "$build"/bench/bench_*; do
  [[ -f "$b" && -x "$b" ]] || continue  # skip the autogen folders
  echo "== $(basename "$b")"
  "$b"
done
for t in tools/bench_*.py; do
  [[ -f "$t" ]] || continue
  echo "== $(basename "$t") (reference)"
  /usr/bin/python3 "$t"
done
if command -v node >/dev/null 2>&1 && [[ -x /usr/bin/chromium && -d web/node_modules/playwright-core ]]; then
  echo "== browser frame times (served by $build/app/kelvora)"
  bash scripts/bench_browser.sh "$build/app/kelvora"
fi
