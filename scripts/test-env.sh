#!/usr/bin/env bash
# The environment the tests run in: a virtual X display of their own with Mesa's software
# OpenGL, a UTF-8 locale, and the sanitizers' options with the project's suppressions.
# scripts/test.sh sources it. Run directly, it runs one command in that environment with an
# X server of its own, for example one suite or one test after the test command:
#   bash scripts/test-env.sh ctest --test-dir build/asan -R '^Suite$'
#   bash scripts/test-env.sh build/asan/bin/libzqr_tests --gtest_filter='Suite.Name'

# Exports the tests' environment; $1 is the project folder.
qr_test_environment() {
  local root="$1"
  # Tests compare text with tools that read it in the locale's encoding; "C.UTF-8" is in
  # every Debian system.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  export LIBGL_ALWAYS_SOFTWARE=1
  # intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block that happens to
  # start 16 bytes into a page for one with an old glibc header, reads a start and a size
  # from the two words before it, and its leak check then dies scanning that range
  # ("Tracer caught signal 11") after every test passed. Without the interception the
  # blocks are still found through the thread's vector of them, a heap block like any other.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
  # No session bus: without an address, a Qt program on the display would have dbus-launch
  # (installed with python3-dbusmock) start a bus daemon that outlives the tests and leaves
  # its socket in /tmp. Tests that need a bus start a private one (the whole-program tests
  # one per test, which starts AT-SPI's accessibility bus for the program they read).
  export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/qr-no-session-bus"
}

# Starts Xvfb on a display it finds free (-displayfd) and exports DISPLAY; the server's
# process id is left in qr_xvfb_pid and its messages in the file $1. Fails with a message
# when Xvfb is missing or does not start within 30 seconds.
qr_start_display() {
  local log="$1"
  qr_xvfb_pid=""
  if ! command -v Xvfb >/dev/null; then
    echo "error: Xvfb is not installed (Debian package xvfb); the GUI tests need a display" >&2
    return 1
  fi
  local number_file
  number_file="$(mktemp)"
  # Xvfb writes the number of the display it took, and a newline, once it accepts clients.
  # -noreset: the server stays up when its last client leaves; a reset would drop a client
  # that connects while it runs, and the tests' window searches come and go all the time.
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$number_file" >"$log" 2>&1 &
  qr_xvfb_pid=$!
  local waited=0 number=""
  while :; do
    if [ "$(wc -l <"$number_file")" -ge 1 ]; then
      number="$(head -n 1 "$number_file")"
      break
    fi
    if ! kill -0 "$qr_xvfb_pid" 2>/dev/null || [ "$waited" -ge 300 ]; then
      kill "$qr_xvfb_pid" 2>/dev/null || true
      rm -f "$number_file"
      echo "error: the virtual X server (Xvfb) did not start; it said:" >&2
      sed 's/^/  /' "$log" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  rm -f "$number_file"
  if ! [[ "$number" =~ ^[0-9]+$ ]]; then
    kill "$qr_xvfb_pid" 2>/dev/null || true
    echo "error: Xvfb named no display (\"$number\")" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ $# -eq 0 ]; then
    echo "usage: bash scripts/test-env.sh <command> [<argument>...]" >&2
    exit 2
  fi
  qr_test_environment "$(cd "$(dirname "$0")/.." && pwd)"
  xvfb_log="$(mktemp)"
  trap 'kill "$qr_xvfb_pid" 2>/dev/null || true; rm -f "$xvfb_log"' EXIT
  qr_start_display "$xvfb_log"
  "$@"
fi
