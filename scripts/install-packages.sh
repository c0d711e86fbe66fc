#!/usr/bin/env bash
# Installs the Debian 12 packages listed in scripts/packages.txt that are missing: what the
# build and the tests use, and nothing that starts a service by itself (tests start their
# own servers on loopback).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "error: these Debian packages are missing and installing them needs root:" >&2
    echo "  ${missing[*]}" >&2
    echo "Run this script as root, install sudo and allow this user to use it, or have" >&2
    echo "an administrator run: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  # sudo drops the caller's environment: pass DEBIAN_FRONTEND through env.
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
