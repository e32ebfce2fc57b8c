#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: asks dpkg first and
# only runs apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-httpserver-dev qt6-websockets-dev qt6-connectivity-dev
  qt6-declarative-dev qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtquick
  qml6-module-qtquick-window qml6-module-qtquick-controls qt6-5compat-dev
  libquazip1-qt6-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  shared-mime-info libedf-dev python3-scipy python3-mne python3-numpy python3-websockets wrk
  xvfb xauth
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
