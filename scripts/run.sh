#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. Arguments go
# to the program (e.g. --http-port 6337 --ws-port 1337).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${KV_RUN_BUILD_DIR:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
app="$build/app/kelvora"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No display: a virtual one. Its web engine gets no GPU and no sandbox,
  # and nobody could answer a message box there, so questions go to the console.
  echo "run: no display; starting under xvfb-run (the front end is at http://127.0.0.1:6336/ unless --http-port says otherwise)" >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-dev-shm-usage"
  export LIBGL_ALWAYS_SOFTWARE=1
  export QT_QPA_PLATFORM=xcb
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$app" --no-dialogs "$@"
fi
exec "$app" "$@"
