#!/usr/bin/env bash
# Installs what the build and the tests need, checks that no function of the libraries and the
# program passes 120 lines, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, checks that each source compiles on its own
# (as it must without unity batches) and that the libraries, the program and the fuzz
# targets compile with clang without a warning (the libraries with race tests in their
# ThreadSanitizer build, the rest syntax only), then runs the race tests again in that small
# clang build of the libraries that have them. The check of each source, the clang check and the ThreadSanitizer build run
# beside the tests at the lowest priority: many tests wait on a window, a camera or a child
# process, and those compiles take the cores they leave idle.
#
# It says which phase it is in when the phase starts, and when it ends how long it took and
# the processor seconds of the work it waited for.
# The builds stay in build/asan and build/tsan, owned by whoever runs this; what the test
# runs write goes to build/test-runs (reports, logs), made anew each time, and to a private
# temporary folder in $TMPDIR, else /tmp (the tests' scratch files), removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
source scripts/test-env.sh

phases=11
phase_number=0
phase_name=""
phase_started=$SECONDS
started=$SECONDS
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
# Sets cpu to the processor seconds (user and system) of the children this shell has waited
# for, from its /proc entry: read in this shell, not in a child, whose count starts at zero.
clock_ticks="$(getconf CLK_TCK)"
children_cpu() {
  local stat
  read -r -a stat <"/proc/$$/stat"
  cpu=$(((stat[15] + stat[16]) / ${clock_ticks:-100}))
}
export -f children_cpu
export clock_ticks
phase_cpu=0
end_phase() {
  if [ -n "$phase_name" ]; then
    children_cpu
    echo "== [$phase_number/$phases] $phase_name: $(minutes $((SECONDS - phase_started))) ($((cpu - phase_cpu)) CPU-s)"
    phase_name=""
  fi
}
phase() {
  end_phase
  phase_number=$((phase_number + 1))
  phase_name="$1"
  phase_started=$SECONDS
  children_cpu
  phase_cpu=$cpu
  echo "== [$phase_number/$phases] $phase_name ..."
}

out="$root/build/test-runs"
scratch=""
xvfb_pids=()
beside_pids=()
cleanup() {
  local rc=$?
  if [ -n "$phase_name" ] && [ "$rc" -ne 0 ]; then
    echo "== [$phase_number/$phases] $phase_name: stopped after $(minutes $((SECONDS - phase_started))) (exit code $rc)" >&2
  fi
  # Compiles still running beside the tests end with the run.
  local pid
  for pid in "${beside_pids[@]}"; do
    kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
  done
  for pid in "${xvfb_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # The tests' scratch files go with the run; reports and logs stay for reading.
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT

# What the machine holds before this run adds its own work: the load on the processors
# (1-minute average), how many of the processors this run may use (nproc's, its affinity
# list) other work kept busy over a second, and the memory that is free.
read -r load_before _ </proc/loadavg
busy_before="$(python3 -c '
import os, time
mine = os.sched_getaffinity(0)
def counts():
    busy = total = 0
    for line in open("/proc/stat"):
        f = line.split()
        if f[0][:3] == "cpu" and f[0][3:].isdigit() and int(f[0][3:]) in mine:
            ticks = [int(t) for t in f[1:9]]
            total += sum(ticks)
            busy += sum(ticks) - ticks[3] - ticks[4]
    return busy, total
b, t = counts()
time.sleep(1)
b2, t2 = counts()
print(round(len(mine) * (b2 - b) / max(t2 - t, 1)))
')"
memory_free_kb="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)"

phase "Debian packages (scripts/install-packages.sh)"
bash scripts/install-packages.sh

# Checks that read the sources alone, in seconds, before anything is built. A failure fails
# the run; the build and the tests still run.
status=0
phase "checks of the sources (no function over 120 lines)"
python3 scripts/function_lengths.py libzqr libsteer libgallery libzqgui app || status=1

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The precompiled headers are cacheable only when ccache may ignore their time macros.
export CCACHE_SLOPPINESS=pch_defines,time_macros
# ccache takes a file's headers from the compiler's own dependency list instead of running
# the preprocessor a second time, which made every first compile a sixth slower.
export CCACHE_DEPEND=1
jobs="$(nproc)"
# Tests run two to a processor: many of them wait on a window, a camera or a child process
# most of their time. Not on processors that others keep busy: when other work kept this
# run's own processors busy as it began (work on processors it may not use, as under
# taskset, does not count), the tests run one to a processor, so each suite keeps the pace
# its waits and CTest's time limit were made for. And no more at once than the free memory
# holds, at about 600 MB for a test program of the sanitizer build. QR_TEST_JOBS sets the
# number.
test_jobs_for() {
  local jobs="$1" busy="$2" free_kb="$3"
  local n=$((jobs * 2))
  if [ "${busy:-0}" -ge "$jobs" ]; then
    n="$jobs"
  fi
  if [ -n "$free_kb" ]; then
    local fit=$((free_kb / (600 * 1024)))
    [ "$fit" -ge "$n" ] || n="$fit"
  fi
  [ "$n" -ge 1 ] || n=1
  echo "$n"
}
test_jobs="${QR_TEST_JOBS:-$(test_jobs_for "$jobs" "$busy_before" "$memory_free_kb")}"
echo "Tests run $test_jobs at a time ($jobs processors for this run, ${busy_before:-0} of them busy; load $load_before when it began," \
     "$((${memory_free_kb:-0} / 1024)) MB of memory free)"
# QR_WERROR=ON (CI sets it) makes every warning of the kinds the build enables an error.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache "-DQR_WERROR=${QR_WERROR:-OFF}")
# The sanitizer build links with lld: the default linker took about six times the processor
# time for the same program (libzqr_tests: 5.6 against 0.9 CPU-seconds), and that build links
# about 130 programs and libraries.
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
     -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
race='Race|Stress'
tsan_libs="libbase;libzqi;libzqr;libgallery;libsteer"

# The test programs run as an ordinary user, as the program itself does: root would pass
# checks a user meets (the exclusive open of a serial line, packet capture). Installing the
# packages, building and the virtual X server stay root's.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvanremote-tests.XXXXXX")"
as_tester=()
tester=""
if [ "$(id -u)" = 0 ]; then
  tester=qrtest
  id -u "$tester" >/dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$tester"
  # The environment goes along; only the user's own names and home change.
  as_tester=(setpriv --reuid="$tester" --regid="$tester" --init-groups
             env "HOME=$scratch/home" "USER=$tester" "LOGNAME=$tester")
  # A checkout inside a folder only root may enter (such as /root) is out of the user's reach:
  # there the tests run as root, and say so.
  if ! "${as_tester[@]}" test -r "$root/CMakeLists.txt"; then
    echo "note: $tester cannot read $root; the tests run as root" >&2
    as_tester=()
    tester=""
  fi
fi
# Earlier versions of this command gave the build folders to the test user: they go back
# to the one who runs it.
if [ -n "$tester" ]; then
  for dir in build/asan build/tsan; do
    [ ! -d "$dir" ] || find "$dir" -user "$tester" -exec chown -h "$(id -u):$(id -g)" {} +
  done
fi

# The folders the test runs write into: build/test-runs/<build>/ (CTest's files, its JUnit
# file and log, GoogleTest's reports, the suites' working folders), and the scratch folder
# with tmp/ (TMPDIR of the tests; kept short, for the paths of Unix sockets) and home/.
rm -rf "$out"
mkdir -p "$out/asan" "$out/tsan" "$scratch/tmp" "$scratch/home"
for kind in asan tsan; do
  # CTest writes its own files beside the CTestTestfile.cmake it is pointed at; this one
  # only names the build's.
  printf 'subdirs([==[%s]==])\n' "$root/build/$kind" >"$out/$kind/CTestTestfile.cmake"
done
if [ -n "$tester" ]; then
  chown -R "$tester:" "$out" "$scratch"
fi
qr_test_environment "$root"
# The compiles beside the tests keep the caller's temporary folder.
build_tmpdir="${TMPDIR:-/tmp}"
export TMPDIR="$scratch/tmp"

junits=()
run_ctest() {
  local kind="$1"; shift
  local junit="$out/$kind/${JUNIT_NAME:-ctest-junit.xml}"
  # Each test suite leaves GoogleTest's report of its tests in $out/<kind>/gtest-results;
  # a run again of some suites replaces only theirs.
  set +e
  QR_TEST_OUTPUT="$out/$kind" "${as_tester[@]}" ctest --test-dir "$out/$kind" --output-on-failure -j "$test_jobs" \
    --resource-spec-file "$QR_DISPLAY_RESOURCES" --timeout 300 --output-junit "$junit" "$@" 2>&1 | tee -a "$out/$kind/ctest.log"
  local rc=${PIPESTATUS[0]}
  set -e
  junits+=("$junit")
  return "$rc"
}
# The suites' lists are made by the build's owner before the test user reads them (CTest
# writes them beside each test program when it changed).
list_suites() {
  ctest --test-dir "build/$1" -N >/dev/null
}

phase "build with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)"
cmake -S . -B build/asan "${common[@]}" "${lld[@]}" -DQR_SANITIZE=address >"$out/asan/cmake.log" ||
  { cat "$out/asan/cmake.log"; exit 1; }
cmake --build build/asan -j "$jobs"
list_suites asan

phase "virtual X displays"
# The suites that hold a display for their whole process run one to a display, as many at
# once as there are displays (cmake/QrTestSuites.cmake); the other GUI tests share one more
# display of their own. A holder reads its windows back from the X server, where a window
# another test shows over it would stand in its picture, so no other test's window may
# come up on a holder's display. CTest hands the holders' displays out as "xdisplay"
# resources named in a JSON resource file, each by its number.
displays="${QR_TEST_DISPLAYS:-2}"
display_ids=()
for ((n = 0; n <= displays; n++)); do
  qr_start_display "$out/xvfb-$n.log"
  xvfb_pids+=("$qr_xvfb_pid")
  if [ "$n" -eq 0 ]; then
    shared_display="$DISPLAY"
  else
    display_ids+=("${DISPLAY#:}")
  fi
done
export DISPLAY="$shared_display"
python3 - "$out/displays.json" "${display_ids[@]}" <<'PYTHON'
import json, sys
displays = [{"id": number, "slots": 1} for number in sys.argv[2:]]
with open(sys.argv[1], "w") as f:
    json.dump({"version": {"major": 1, "minor": 0}, "local": [{"xdisplay": displays}]}, f)
PYTHON
export QR_DISPLAY_RESOURCES="$out/displays.json"
echo "Xvfb on displays ${display_ids[*]/#/:} (one suite each) and $DISPLAY (the other GUI tests)"

# Work that runs beside the tests, at the lowest priority, in a process group of its own:
# beside <name> <command> [<argument>...] starts it with its output in $out/<name>.log and
# its time in $out/<name>.time. Its session is a scheduling group of its own where the
# kernel groups sessions (autogroup): the group itself gets the lowest priority, else it
# would get as much of the processors as all the tests together, whatever its nice value.
beside() {
  local name="$1"; shift
  setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; started=$SECONDS; "$@"; rc=$?; children_cpu; echo "$((SECONDS - started)) $cpu" >"$0.time"; exit "$rc"' \
    "$out/$name" nice -n 19 env "TMPDIR=$build_tmpdir" "$@" >"$out/$name.log" 2>&1 </dev/null &
  beside_pids+=("$!")
}
# Waits for the work beside the tests named <name>, shows its output and says how long it
# took in all; fails when it failed.
wait_beside() {
  local name="$1" pid="$2" rc=0
  wait "$pid" || rc=$?
  cat "$out/$name.log"
  local took=(0 0)
  read -r -a took <"$out/$name.time" || true
  echo "(it took $(minutes "${took[0]}") beside the tests and after them, ${took[1]:-0} CPU-s)"
  return "$rc"
}

# A unity batch hides a file that misses an include when an earlier file of its batch
# included the header, and -DQR_UNITY_BUILD=OFF then fails to build. Each source of the
# tests, benchmarks and fuzz drivers, where most files join and leave batches, is compiled
# once more on its own, syntax only, with its batch's command line and precompiled header
# (the libraries' own sources too with QR_COMPILE_EACH=all); a failure fails the run, the
# tests still run.
each=(--match '(^|/)(tests|bench|fuzz)/')
[ "${QR_COMPILE_EACH:-}" != all ] || each=()
beside compile-each python3 scripts/compile_each.py build/asan --jobs "$jobs" "${each[@]}"
each_pid="${beside_pids[-1]}"

# Assertion reports and log lines take their function's name from the compiler
# (QR_ASSERT_FUNCTION, QR_LOG_FUNCTION); a name spelled by hand drifts from the code. The
# check reads the sources only (seconds); a name it finds fails the run, the tests still run.
beside function-names python3 scripts/assert_function_names.py --check libbase libzqi libzqr libzqgui libgallery \
  libsteer app
names_pid="${beside_pids[-1]}"

# Clang, the fuzz build's compiler, must take the tree as g++ does, without a warning: every
# compile of the libraries, the program and the fuzz targets (with QR_CLANG_CHECK=all, of the
# tests and benchmarks too), in their unity batches, runs once more through clang's front end
# alone, every warning an error (scripts/clang-syntax-only.sh), but for the libraries that
# the race build compiles with clang, every warning an error, anyway (build_tsan below).
# Nothing is generated or linked, so the check costs about a parse of each batch; ninja keeps
# what passed, and a second run checks only the batches whose files changed. A failure fails
# the run; the tests still run (and, when the race build failed, the race tests do not).
check_clang() {
  local launcher="$PWD/scripts/clang-syntax-only.sh" scope=(-DQR_BUILD_TESTS=OFF -DQR_BUILD_BENCH=OFF)
  [ "${QR_CLANG_CHECK:-}" != all ] || scope=(-DQR_BUILD_TESTS=ON -DQR_BUILD_BENCH=ON)
  # The builds' optimisation (headers read it), without their debug information, which the
  # front end never needs.
  cmake -S . -B build/clang-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
    -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$launcher" -DQR_WERROR=ON "${scope[@]}" \
    >"$out/clang-check-cmake.log" || { cat "$out/clang-check-cmake.log"; return 1; }
  # Every object, but those of Qt's compiled resources (data, no code of ours) and those of
  # the programs that carry the GUI's texture database or wait for the executable, which
  # carries it: a program of this build makes it, and the check links nothing (the
  # executable's main.cpp; with QR_CLANG_CHECK=all, the test programs with windows and three
  # benchmarks).
  local objects skip
  skip="$(ninja -C build/clang-check -t query cmake_object_order_depends_target_gui_tdb_resource bin/QuorvanRemote |
    sed -n 's|^ \+cmake_object_order_depends_target_\(.*\)$|/CMakeFiles/\1.dir/|p' | paste -s -d '|')"
  mapfile -t objects < <(ninja -C build/clang-check -t targets all | sed -n 's/\.o: .*/.o/p' |
    grep -v -E '/qrc_[^/]*\.o$|_rcc\.cpp\.o$' | grep -v -E "${skip:-^$}")
  # The objects of the libraries the race build compiles, and of what they need, clang
  # compiles there with every warning an error (build_tsan): here they stand in empty, save
  # those with code that a sanitizer build leaves out (it tests the sanitizers' macros),
  # which only this check gives to clang. Other objects still wait for them (a symbol list
  # made from the network objects), so they stay steps of this build.
  export QR_CLANG_CHECK_ELSEWHERE="$PWD/build/clang-check/race-build-objects.txt"
  local before="$QR_CLANG_CHECK_ELSEWHERE.before"
  [ ! -f "$QR_CLANG_CHECK_ELSEWHERE" ] || mv "$QR_CLANG_CHECK_ELSEWHERE" "$before"
  python3 -c '
import json, os, re, shlex, subprocess, sys
build = "build/clang-check"
commands = subprocess.run(["ninja", "-C", build, "-t", "commands"] + sys.argv[1].split(";"),
                          capture_output=True, text=True, check=True).stdout
sources = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    args = shlex.split(entry["command"])
    if "-o" in args:
        sources[args[args.index("-o") + 1]] = os.path.join(entry["directory"], entry["file"])
def sanitizer_keyed(path):
    # A source the build generates (the moc files of Qt) is not there before a cold build,
    # and holds no code of ours.
    if not os.path.exists(path):
        return False
    text = open(path, encoding="utf-8", errors="replace").read()
    if "/unity/" in path and path.endswith(".cxx"):
        return any(sanitizer_keyed(os.path.normpath(os.path.join(os.path.dirname(path), member)))
                   for member in re.findall(r"^#include \"([^\"]+)\"$", text, re.M))
    return re.search(r"__SANITIZE_|_sanitizer\)", text) is not None
for obj in sorted(set(re.findall(r" -o (\S+\.o)\b", commands))):
    if obj in sources and not sanitizer_keyed(sources[obj]):
        print(obj)
' "$tsan_libs" >"$QR_CLANG_CHECK_ELSEWHERE"
  # A stand-in of the last run that is to be checked now goes, so that ninja makes it again.
  if [ -f "$before" ]; then
    LC_ALL=C comm -23 "$before" "$QR_CLANG_CHECK_ELSEWHERE" | (cd build/clang-check && xargs -r rm -f --)
  fi
  # All of them, so that one run names every file clang refuses.
  ninja -C build/clang-check -j "$jobs" -k 0 "${objects[@]}"
}
export -f check_clang
export out jobs tsan_libs
beside clang-check bash -c check_clang
clang_pid="${beside_pids[-1]}"

# Race tests (named *Race* or *Stress*) again under ThreadSanitizer, in a build of only
# the libraries whose tests carry them, and of only the test files that hold one.
build_tsan() {
  # clang's, linked by lld: clang compiles this code in about three quarters of g++'s
  # processor time. A folder an earlier version of this command configured with g++ starts
  # anew, as a configure cannot change the compiler of a build folder in place.
  if [ -f build/tsan/CMakeCache.txt ] && ! grep -q -E '^CMAKE_CXX_COMPILER:[A-Z]*=(.*/)?clang\+\+$' build/tsan/CMakeCache.txt; then
    rm -rf build/tsan
  fi
  # Every warning an error, whatever QR_WERROR says: the clang check leaves these libraries
  # to this build. Unoptimised: the race tests are short, and -O0 takes about two thirds of
  # -O1's compile time under ThreadSanitizer while the race tests run in about the same time
  # (clang's warnings come from its front end, so -O0 checks the same).
  cmake -S . -B build/tsan "${common[@]}" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O0" "-DCMAKE_C_FLAGS_DEBUG=-g -O0" \
    -DQR_WERROR=ON -DQR_SANITIZE=thread -DQR_BUILD_BENCH=OFF -DQR_BUILD_FUZZ=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
    -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld \
    "-DQR_TEST_LIBS=$tsan_libs" "-DQR_TEST_NAME_FILTER=$race" >"$out/tsan/cmake.log" ||
    { cat "$out/tsan/cmake.log"; return 1; }
  # The libraries themselves too, whether or not their tests hold a race test: the clang
  # check counts on this build for them.
  cmake --build build/tsan -j "$jobs" --target libbase_tests ${tsan_libs//;/ } \
    $(cmake --build build/tsan --target help | grep -o -E '^(libzqi|libzqr|libgallery|libsteer)_tests' || true) ||
    return 1
  list_suites tsan
}
export -f build_tsan list_suites
export race tsan_libs
common_text="$(printf '%q ' "${common[@]}")"
beside tsan-build bash -c "common=($common_text); build_tsan"
tsan_pid="${beside_pids[-1]}"

phase "tests (build/asan, $test_jobs at a time; beside them the check of each source and the ThreadSanitizer build)"
if ! run_ctest asan; then
  # LeakSanitizer's tracer thread now and then crashes while it stops a finished test's
  # threads for the leak check ("Tracer caught signal 11"), after every test of that
  # program passed. Only suites that failed in exactly that way, and no other failure, are
  # run once more; any other failure fails the run at once.
  if retry=$(python3 scripts/lsan_tracer_retry.py "$out/asan/ctest-junit.xml"); then
    echo "Running again the tests whose leak checker's tracer crashed after they passed: $retry"
    JUNIT_NAME=ctest-junit-retry.xml run_ctest asan -R "$retry" || status=1
  else
    status=1
  fi
fi

phase "each source compiled on its own, as without unity batches (the rest after the tests)"
wait_beside compile-each "$each_pid" || status=1

phase "each compile of the tree through clang, warnings as errors (build/clang-check; the rest after the tests)"
wait_beside clang-check "$clang_pid" || status=1

phase "function names spelled by compiler, not by hand (scripts/assert_function_names.py --check)"
wait_beside function-names "$names_pid" || status=1

phase "build with ThreadSanitizer, race tests only (build/tsan; the rest after the tests)"
tsan_built=1
wait_beside tsan-build "$tsan_pid" || { status=1; tsan_built=0; }

phase "race tests under ThreadSanitizer"
# Its suites run only their tests whose names match (see cmake/QrTestSuites.cmake).
if [ "$tsan_built" = 1 ] && [ -n "$(ctest --test-dir build/tsan -N | grep -E '^ +Test +#')" ]; then
  run_ctest tsan || status=1
fi

phase "summary"
# Each test counts once, where it ran; skipped tests are counted apart, one line for each
# reason they gave (no ../shared, a missing tool, no privilege).
python3 scripts/ctest_summary.py "${junits[@]}"
end_phase
echo "== all phases: $(minutes $((SECONDS - started))); reports and logs in build/test-runs"
exit "$status"
