#!/usr/bin/env bash
# A build configured with -DVELMORA_TESTS=OFF (what a packager sets) is made of its own targets:
# it configures, and nothing its default target builds (the application, the package's contents)
# links a library of this project that only the tests define.
#   scripts/tests/build-without-tests.sh <source folder> <ninja>
set -uo pipefail
source=$(cd "${1:?usage: build-without-tests.sh <source folder> <ninja>}" && pwd)
ninja=${2:?usage: build-without-tests.sh <source folder> <ninja>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
problem() { echo "FAILED: $*"; fail=1; }

if ! cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" -DVELMORA_TESTS=OFF \
  -DVELMORA_DEBUG_INFO=OFF >"$work/configure.log" 2>&1; then
  grep -A8 'CMake Error' "$work/configure.log" | head -40
  problem "the build without tests does not configure"
else
  # Every library of the project is a target of the build; one named by -l is missing from it.
  "$ninja" -C "$work/build" -t commands all >"$work/commands" 2>"$work/err" || { cat "$work/err"; problem "ninja cannot list the build"; }
  missing=$(grep -oE -- ' -l(VL|BRV|Velmora|Corvessa)[A-Za-z0-9_]*' "$work/commands" | sort -u | tr '\n' ' ')
  [ -z "$missing" ] || problem "the default target links libraries the build does not define:$missing"
  grep -q 'Velmora.app/Contents/x86_64-linux/velmora' "$work/commands" || problem "the default target does not build the application"
  "$ninja" -C "$work/build" -n all >"$work/dry" 2>&1 || { tail -5 "$work/dry"; problem "the default target cannot be built"; }
  grep -q '^package:' <("$ninja" -C "$work/build" -t targets all) || problem "there is no package target"
fi
if [ "$fail" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$fail"
