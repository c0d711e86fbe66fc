#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs the race tests again in a small
# ThreadSanitizer build of the libraries that have them.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash scripts/install-packages.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The precompiled headers are cacheable only when ccache may ignore their time macros.
export CCACHE_SLOPPINESS=pch_defines,time_macros
# ccache takes a file's headers from the compiler's own dependency list instead of running
# the preprocessor a second time, which made every first compile a sixth slower.
export CCACHE_DEPEND=1
jobs="$(nproc)"
# QR_WERROR=ON (CI sets it) makes every warning of the kinds the build enables an error.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "-DQR_WERROR=${QR_WERROR:-OFF}")

# GUI tests draw into a virtual X server with Mesa's software OpenGL.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export DISPLAY="$display"
export LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

# The test executables run as an ordinary user, as the program itself does: root would pass
# checks a user meets (the exclusive open of a serial line, packet capture). Installing the
# packages, building and the virtual X server stay root's.
as_tester=()
if [ "$(id -u)" = 0 ]; then
  tester=qrtest
  id -u "$tester" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$tester"
  tester_home="$(mktemp -d /tmp/qrtest-home.XXXXXX)"
  chown "$tester:" "$tester_home"
  trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$tester_home"' EXIT
  # The environment above goes along; only the user's own names and home change.
  as_tester=(setpriv --reuid="$tester" --regid="$tester" --init-groups
             env "HOME=$tester_home" "USER=$tester" "LOGNAME=$tester")
  # A checkout inside a folder only root may enter (such as /root) is out of the user's reach:
  # there the tests run as root, and say so.
  if ! "${as_tester[@]}" test -r "$root/CMakeLists.txt"; then
    echo "note: $tester cannot read $root; the tests run as root" >&2
    as_tester=()
    unset tester
  fi
fi

junits=()
run_ctest() {
  local dir="$1"; shift
  local junit="$root/$dir/${JUNIT_NAME:-ctest-junit.xml}"
  rm -f "$junit"
  # Each test suite leaves GoogleTest's report of its tests there; a run again of some
  # suites replaces only theirs.
  if [ -z "${JUNIT_NAME:-}" ]; then
    rm -rf "$dir/gtest-results"
  fi
  # The tester writes its results and the tests' files into the build folder.
  if [ -n "${tester:-}" ]; then
    chown -R "$tester:" "$dir"
  fi
  set +e
  "${as_tester[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 --output-junit "$junit" "$@" 2>&1 | tee -a "$dir/ctest.log"
  local rc=${PIPESTATUS[0]}
  set -e
  junits+=("$junit")
  return "$rc"
}

status=0
cmake -S . -B build/asan "${common[@]}" -DQR_SANITIZE=address
cmake --build build/asan -j "$jobs"
rm -f build/asan/ctest.log
if ! run_ctest build/asan; then
  # LeakSanitizer's tracer thread now and then crashes while it stops a finished test's
  # threads for the leak check ("Tracer caught signal 11"), after every test of that
  # program passed. Only suites that failed in exactly that way, and no other failure, are
  # run once more; any other failure fails the run at once.
  if retry=$(python3 scripts/lsan_tracer_retry.py build/asan/ctest-junit.xml); then
    echo "Running again the tests whose leak checker's tracer crashed after they passed: $retry"
    JUNIT_NAME=ctest-junit-retry.xml run_ctest build/asan -R "$retry" || status=1
  else
    status=1
  fi
fi

# Race tests (named *Race* or *Stress*) again under ThreadSanitizer, in a build of only
# the libraries whose tests carry them, and of only the test files that hold one.
race='Race|Stress'
cmake -S . -B build/tsan "${common[@]}" -DQR_SANITIZE=thread -DQR_BUILD_BENCH=OFF -DQR_BUILD_FUZZ=OFF \
  "-DQR_TEST_LIBS=libbase;libzqi;libzqr;libgallery" "-DQR_TEST_NAME_FILTER=$race"
cmake --build build/tsan -j "$jobs" --target libbase_tests $(cmake --build build/tsan --target help | grep -o -E '^(libzqi|libzqr|libgallery)_tests' || true)
# Its suites run only their tests whose names match (see cmake/QrTestSuites.cmake).
if [ -n "$(ctest --test-dir build/tsan -N | grep -E '^ +Test +#')" ]; then
  rm -f build/tsan/ctest.log
  TSAN_RUN=1 run_ctest build/tsan || status=1
fi

# Skipped tests are counted apart, each with the reason it gave (no ../shared, a test
# that only runs inside its network-namespace wrapper, a missing tool).
python3 scripts/ctest_summary.py "${junits[@]}"
exit "$status"
