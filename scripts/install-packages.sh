#!/usr/bin/env bash
# Installs the missing Debian 12 packages of the lists named ("run": packages-run.txt, what
# the program needs to build and run; "test": packages-test.txt, what the tests and
# benchmarks add); both lists without an argument. Nothing that starts a service by itself
# (tests start their own servers on loopback). Run by a user, it asks sudo for the install
# alone.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(run test)
wanted=()
for list in "${lists[@]}"; do
  mapfile -t -O "${#wanted[@]}" wanted < <(grep -v '^\s*#' "$here/packages-$list.txt" | grep -v '^\s*$')
done
# One query for all of them: a package dpkg does not know is missing too.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "installed" { print $1 }')
missing=()
for pkg in "${wanted[@]}"; do
  found=0
  for have in "${installed[@]}"; do
    if [ "$have" = "$pkg" ]; then found=1; break; fi
  done
  [ $found -eq 1 ] || missing+=("$pkg")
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
  echo "installing Debian packages with sudo: ${missing[*]}"
else
  echo "installing: ${missing[*]}"
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
