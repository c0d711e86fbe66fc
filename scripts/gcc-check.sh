#!/usr/bin/env bash
# The test command's g++ check (scripts/test.sh runs it beside the tests). The sanitizer
# build is made with clang; g++ is the users' compiler (scripts/run.sh), and the tree must
# compile with it without a warning too. In build/gcc-check, with every warning an error:
#  - the libraries, the program and the fuzz targets compile as the users' build compiles
#    them (optimised, NDEBUG; no debug information, which changes no warning). g++ reports
#    much only while it optimises (maybe-uninitialized, stringop-*, array-bounds,
#    dangling-pointer), so a front-end pass would miss it. Their objects are not linked:
#    only the few programs whose output the build needs (the GUI's texture database) are.
#  - the tests and benchmarks, in their unity batches, go through g++'s front end alone
#    (syntax only, scripts/compile_each.py --batches): its warnings of the test code. That
#    each source also compiles on its own is checked in the sanitizer build, with clang,
#    the cheaper compiler (the test command's compile-each beside the tests).
# Ninja and compile_each.py keep what passed, so a second run checks only what changed.
#   bash scripts/gcc-check.sh [<jobs>]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${1:-$(nproc)}"
build=build/gcc-check
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
status=0
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ "${launcher[@]}" -DQR_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build.cmake.log" 2>&1 ||
  { cat "$build.cmake.log"; exit 1; }

# The objects of every target but the test programs and benchmarks (Qt's compiled resources
# aside: data, no code of ours); of those, what their sources need before they compile
# (generated headers, moc and forms) and their precompiled header.
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/\.o: .*/.o/p' |
  grep -v -E '/qrc_[^/]*\.o$|_rcc\.cpp\.o$' | grep -v -E '/CMakeFiles/[^/]*(_tests|_bench)\.dir/')
mapfile -t test_targets < <(ninja -C "$build" -t targets all |
  sed -n 's/^\(cmake_object_order_depends_target_[^:]*\(_tests\|_bench\)\): .*/\1/p')
mapfile -t test_pchs < <(ninja -C "$build" -t targets all |
  sed -n 's|^\([^:]*/CMakeFiles/[^/]*\(_tests\|_bench\)\.dir/cmake_pch\.hxx\.gch\): .*|\1|p')
# All of them, so that one run names every file g++ refuses.
ninja -C "$build" -j "$jobs" -k 0 "${objects[@]}" "${test_targets[@]}" "${test_pchs[@]}" || status=1

python3 scripts/compile_each.py "$build" --jobs "$jobs" --batches \
  --match '(^|/)CMakeFiles/[^/]*(_tests|_bench)\.dir/' || status=1
exit "$status"
