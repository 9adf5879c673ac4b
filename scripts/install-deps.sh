#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Non-interactive; packages already present are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-webengine-dev qt6-webengine-dev-tools
  qt6-multimedia-dev qt6-tools-dev libgl-dev libxcb1-dev
  libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev libplist-dev libplist-utils zlib1g-dev
  libexif-dev libxlsxwriter-dev libzip-dev libqrencode-dev libopencore-amrnb-dev
  libimobiledevice-dev libimobiledevice-utils libusbmuxd-dev usbmuxd libmsgpack-cxx-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev lld
  qt6-translations-l10n
  fonts-noto-cjk fonts-noto-color-emoji xvfb xauth unzip openssl
  # Tests on an X server of their own (Xvfb above): a window manager, input and properties.
  openbox xdotool x11-utils
)

missing=()
# Node.js runs the SILK voice decoder; a machine that already has node (and npm) keeps its own.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
