#!/usr/bin/env bash
# Frame times of the front end's live traces in Chromium (web/tests/browser/bench.mjs,
# the page's ?bench=CxRATE mode), served by the real program.
#   scripts/bench_browser.sh [path/to/kelvora]    (default build-bench/app/kelvora)
# Starts the program in a temporary HOME on free ports (under xvfb-run when there
# is no display), runs the benchmark against it and stops it with SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."
app=$(realpath "${1:-build-bench/app/kelvora}")

if [[ -z "${DISPLAY:-}" && -z "${KV_BENCH_INNER:-}" ]]; then
  export KV_BENCH_INNER=1 QTWEBENGINE_DISABLE_SANDBOX=1 LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-dev-shm-usage"
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$app"
fi

home=$(mktemp -d)
out="$home/kelvora.out"
HOME="$home" XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME= KELVORA_CLOUD_URL= \
  "$app" --no-dialogs --http-port 0 --ws-port 0 >"$out" 2>"$home/kelvora.err" &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap stop EXIT

for _ in $(seq 1 600); do
  grep -q '^Kelvora listening:' "$out" && break
  kill -0 "$pid" 2>/dev/null || { echo "bench_browser: the program ended" >&2; cat "$home/kelvora.err" >&2; exit 1; }
  sleep 0.1
done
line=$(grep -m1 '^Kelvora listening:' "$out") || { echo "bench_browser: no ports line" >&2; exit 1; }
http=$(sed -E 's/.*http=([0-9]+).*/\1/' <<<"$line")
ws=$(sed -E 's/.*ws=([0-9]+).*/\1/' <<<"$line")
# The program's window loads the same page meanwhile; let it settle first.
sleep 3
(cd web && KV_BROWSER_BASE_URL="http://127.0.0.1:$http/?ws=$ws" npm run --silent bench:browser)
