#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: asks dpkg first and
# only runs apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-httpserver-dev qt6-websockets-dev qt6-connectivity-dev
  qt6-declarative-dev qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtqml-models qt6-5compat-dev
  libquazip1-qt6-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  shared-mime-info libedf-dev libfftw3-dev python3-scipy python3-mne python3-numpy pci.ids
  python3-websockets wrk
  xvfb xauth
  chromium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The web front end's npm packages: installed from package-lock.json when
# node_modules is missing or the lock file changed since the last install.
web="$(cd "$(dirname "$0")/.." && pwd)/web"
if [[ -f "$web/package-lock.json" ]]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "deps: npm not found; the web front end cannot be built (install Node.js 20 with npm)" >&2
  else
    stamp="$web/node_modules/.kv-lock.sha256"
    want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
    if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
      echo "deps: npm ci in web/"
      (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
      echo "$want" > "$stamp"
    fi
  fi
fi
