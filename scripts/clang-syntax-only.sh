#!/usr/bin/env bash
# The compiler and linker launcher of the clang check (scripts/test.sh): each compile runs
# clang's front end only (-fsyntax-only), which reports every warning and error the compile
# would, without generating code, so the check costs about the parse of each unity batch.
# The object it was asked for is an empty one, and a link only marks its output as made:
# nothing of this build runs. So ninja takes each step as done and checks a batch again only
# when a file it read changed (clang still writes the dependency file). Precompiled headers
# are made as asked: the checked files read them.
out=""
depfile=""
compile=0
previous=""
for arg in "$@"; do
  [ "$previous" != -o ] || out="$arg"
  [ "$previous" != -MF ] || depfile="$arg"
  [ "$arg" != -c ] || compile=1
  previous="$arg"
done
if [ "$compile" = 0 ]; then
  [ -z "$out" ] || : >"$out"
  exit 0
fi
case "$out" in
  "" | *.pch) exec "$@" ;;
esac
# An object that another clang build compiles with every warning an error (the race build;
# scripts/test.sh lists them in the file QR_CLANG_CHECK_ELSEWHERE names) is not parsed
# again: it stands in empty, with a dependency file that names no header.
if [ -n "${QR_CLANG_CHECK_ELSEWHERE:-}" ] && grep -q -x -F -e "$out" "$QR_CLANG_CHECK_ELSEWHERE"; then
  [ -z "$depfile" ] || printf '%s:\n' "$out" >"$depfile"
  exec "$1" -c -x c /dev/null -o "$out"
fi
"$@" -fsyntax-only || exit
# An object with nothing in it, which the archiver and the symbol lister of the build take.
exec "$1" -c -x c /dev/null -o "$out"
