#!/usr/bin/env bash
# Installs the Debian packages the program needs, builds it, installs it with a desktop entry,
# an icon, the udev rules and the command `quorvanremote`, and starts it. Later starts come
# from the desktop's menu or that command; this script again only after a change.
#
# The program runs as a user, never as root: run by a user, this script asks sudo only for
# the packages, the udev rules and the install into /usr/local (without sudo it installs
# into ~/.local); run as root through sudo, it builds and starts the program as the user who
# called sudo; run as root with no such user (a container), it says so and goes on as root.
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
build=build/release

user="$(id -un)"
if [ "$(id -u)" -eq 0 ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    user="$SUDO_USER"
  else
    echo "run.sh: running as root with no user to start the program as (no SUDO_USER, as in a" >&2
    echo "container): it is built, installed and started as root." >&2
  fi
fi
# As that user: the build and the program (with the display and the session's bus).
as_user() {
  if [ "$(id -un)" = "$user" ]; then
    "$@"
  else
    # The caller's environment (the display, the session's bus) with the user's own home.
    runuser -u "$user" -- env HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" LOGNAME="$user" "$@"
  fi
}
# As root: the packages, the udev rules and the install; false when that cannot be.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    return 1
  fi
}

bash scripts/install-packages.sh run

# A build folder an earlier run made as root is given to the user who builds now.
if [ "$(id -u)" -eq 0 ] && [ "$user" != root ] && [ -d "$build" ] && [ "$(stat -c %U "$build")" != "$user" ]; then
  chown -R "$user:" "$build"
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# Configured once: later builds re-run CMake by themselves when a CMake file changed. A
# compiler warning stays a warning here: the user wants the program, not a failed build.
if [ ! -f "$build/build.ninja" ]; then
  as_user cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQR_WERROR=OFF \
    -DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF -DQR_BUILD_FUZZ=OFF "${launcher[@]}"
fi
# Headers come from the compiler's own dependency list: no second preprocessor run.
as_user env CCACHE_BASEDIR="$src" CCACHE_DEPEND=1 cmake --build "$build" --target QuorvanRemote

# USB cameras and the FTDI chips of focus rails: udev's uaccess tag lets the logged-in user
# open them. Installed (with root) only when missing or changed.
rules_changed=0
for rules in scripts/udev/60-quorvanremote-camera.rules scripts/udev/61-quorvanremote-ftdi.rules; do
  cmp -s "$rules" "/etc/udev/rules.d/$(basename "$rules")" || rules_changed=1
done
if [ $rules_changed -eq 1 ] && [ -d /etc/udev/rules.d ]; then
  if as_root install -m 0644 scripts/udev/60-quorvanremote-camera.rules scripts/udev/61-quorvanremote-ftdi.rules /etc/udev/rules.d/; then
    if command -v udevadm >/dev/null && as_root udevadm control --reload-rules 2>/dev/null; then
      as_root udevadm trigger --subsystem-match=usb --action=change 2>/dev/null || true
    fi
  else
    echo "run.sh: the udev rules were not installed (no root): USB cameras may need root to open." >&2
  fi
fi

# The install, again only when the build changed since the last one: into /usr/local with
# root, else into the user's ~/.local.
stamp="$build/installed-prefix"
if [ -f "$stamp" ] && [ -z "$(find "$build/bin" -newer "$stamp" -print -quit)" ]; then
  prefix="$(cat "$stamp")"
else
  prefix=/usr/local
  if ! as_root cmake --install "$build" --prefix "$prefix" >/dev/null; then
    prefix="$(as_user sh -c 'echo "$HOME"')/.local"
    as_user cmake --install "$build" --prefix "$prefix" >/dev/null
  fi
  as_user sh -c 'echo "$1" > "$2"' sh "$prefix" "$stamp"
  echo "run.sh: installed into $prefix: start it from the desktop's menu (Quorvan Remote) or with $prefix/bin/quorvanremote"
fi
as_user "$prefix/bin/quorvanremote" "$@"
