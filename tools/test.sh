#!/usr/bin/env bash
# The test command: installs what is missing, builds x64 and x86, runs every test of both under
# Wine in a fresh sandbox prefix, checks the shipped binaries' imports, and ends with one line
# "N passed, N failed" for both runs together. Arguments go to ctest (tools/test.sh -R Pipe).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/deps.sh || { echo "test: installing the packages failed" >&2; exit 1; }

jobs=$(nproc)
for arch in x64 x86; do
  if [ ! -f "build/$arch/build.ninja" ]; then
    cmake --preset "$arch" >/dev/null || { echo "test: configuring $arch failed" >&2; exit 1; }
  fi
  cmake --build --preset "$arch" -j "$jobs" || { echo "test: building $arch failed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zerk-test.XXXXXX)
export ZERK_ROOT=$root HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
tools/wine-prefix.sh || { echo "test: making the Wine prefix failed" >&2; exit 1; }

# A filtered run (arguments given) may select nothing in one architecture.
no_tests=error
[ $# -eq 0 ] || no_tests=ignore

# Under heavy load the 32-bit Wine loader now and then dies of SIGSEGV after a test program has
# already printed its result; such a test gets one more run (ctest shows both).
passed=0
failed=0
status=0
for arch in x64 x86; do
  echo "== tests $arch"
  log=$work/ctest-$arch.log
  ctest --test-dir "build/$arch" --no-tests=$no_tests --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [ "$rc" -ne 0 ] || [ $# -eq 0 ]; then
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
done

echo "== import check"
for arch in x64 x86; do
  if tools/check-imports.sh "@build/$arch/shipped.txt"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
done

echo "$passed passed, $failed failed"
exit $status
