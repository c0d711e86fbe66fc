#!/usr/bin/env bash
# Installs what the program needs, builds it without tests and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh
# USB cameras: as root, let the logged-in user open them (udev's uaccess tag).
if [ "$(id -u)" -eq 0 ] && [ -d /etc/udev/rules.d ]; then
  install -m 0644 scripts/udev/60-quorvanremote-camera.rules /etc/udev/rules.d/
  # FTDI focus rails: the same for the rail controllers' USB-serial chips.
  install -m 0644 scripts/udev/61-quorvanremote-ftdi.rules /etc/udev/rules.d/
  if command -v udevadm >/dev/null && udevadm control --reload-rules 2>/dev/null; then
    udevadm trigger --subsystem-match=usb --action=change 2>/dev/null || true
  fi
fi
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  # Headers come from the compiler's own dependency list: no second preprocessor run.
  export CCACHE_DEPEND=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# A compiler warning stays a warning here, whatever an earlier configuration of the folder
# said: the user wants the program, not a failed build.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQR_WERROR=OFF \
  -DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF -DQR_BUILD_FUZZ=OFF "${launcher[@]}"
cmake --build build/release --target QuorvanRemote
exec build/release/bin/QuorvanRemote "$@"
