#!/usr/bin/env bash
# Runs a Windows program under Wine in the sandbox prefix made by wine-prefix.sh.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test program through it.
# A start that Wine fails before the program runs is made again (see the end); a signal to this
# script goes on to the program.
set -euo pipefail

exe=${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}
shift

if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zerk-sandbox" ]; then
  echo "wine-run: WINEPREFIX must name a sandbox prefix made by tools/lib/wine-prefix.sh" >&2
  exit 126
fi

# The PE header tells the machine: 0x14c is x86, 0x8664 is x64.
pe_offset=$(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ')
machine=$(od -An -tx2 -j $((pe_offset + 4)) -N2 "$exe" | tr -d ' ')
if [ "$machine" = 014c ]; then
  # Without the 32-bit loader Wine runs a 32-bit program as a silent no-op that exits 0.
  loader32=${ZERK_WINE_LOADER32:-/usr/lib/wine/wine}
  if [ ! -x "$loader32" ]; then
    echo "wine-run: cannot run 32-bit $exe: the 32-bit Wine loader is missing (install wine32:i386)" >&2
    exit 127
  fi
fi
. "$(dirname "$0")/wine-env.sh"
if [ "$machine" = 014c ] && [ "$ZERK_HOST32" != yes ]; then
  echo "wine-run: cannot run 32-bit $exe: $ZERK_HOST32_WHY" >&2
  exit 127
fi

# The prefix reaches the host only through P: (the project) and T: (the run's temporary folder).
winpath() {
  local path
  path=$(realpath -m "$1")
  local project tmp
  project=$(realpath "$(readlink "$WINEPREFIX/dosdevices/p:")")
  tmp=$(realpath "$(readlink "$WINEPREFIX/dosdevices/t:")")
  case "$path" in
    "$project"/*) path="P:${path#"$project"}" ;;
    "$tmp"/*) path="T:${path#"$tmp"}" ;;
    *) echo "wine-run: $1 is outside the folders the prefix can see" >&2; return 1 ;;
  esac
  printf '%s' "${path//\//\\}"
}
winexe=$(winpath "$exe") || exit 126

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Under load Wine now and then fails a start before the program's own code runs: its loader falls
# back to start.exe, which prints "Application could not be started ..." and exits 1, or the loader
# itself prints "wine: could not load ..." or "wine: failed to open ..."; and now and then the start
# ends with exit 1 and nothing printed at all (seen with a test program's bare case listing, which
# loads nothing of ours). That is Wine's, not the program's: such a start, and only such a start, is
# made again, at most twice, and recorded for the test command's summary (ZERK_START_RETRIES). The
# silent kind counts only for a program that prints before anything else can happen: a GoogleTest
# program (an argument --gtest_...) or one whose caller says so (ZERK_RUN_PRINTS=1, the clone harness).
# Anything else the program did, a crash or a failure included, stands.
prints=${ZERK_RUN_PRINTS:-}
for arg in "$@"; do
  case $arg in --gtest_*) prints=1 ;; esac
done
start_failure='^(Application could not be started|ShellExecuteEx failed|wine: (could not load|failed to open|could not exec|failed to start|cannot find))'
copies=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
child=
trap 'rm -rf "$copies"' EXIT
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null' TERM INT HUP
for try in 1 2 3; do
  mkfifo "$copies/out" "$copies/err"
  tee "$copies/out.txt" <"$copies/out" &
  tee_out=$!
  tee "$copies/err.txt" <"$copies/err" >&2 &
  tee_err=$!
  # Stdin is passed on explicitly: a job started with & would read /dev/null.
  "$ZERK_WINE" "$winexe" "$@" <&0 >"$copies/out" 2>"$copies/err" &
  child=$!
  rc=0
  wait "$child" || rc=$?
  # A signal ends the wait early; the program's own end is waited for.
  while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
  done
  child=
  # The copies are complete once every writer has closed them; a process that the program started
  # and left running may keep them open, and nothing is waited for then.
  for _ in $(seq 1 20); do
    kill -0 "$tee_out" 2>/dev/null || kill -0 "$tee_err" 2>/dev/null || break
    sleep 0.1
  done
  text=$(cat "$copies/out.txt" "$copies/err.txt" | tr -d '\r' | grep -v '^[[:space:]]*$' || true)
  rm -f "$copies/out" "$copies/err"
  if [ "$try" -lt 3 ] && [ "$rc" -ne 0 ] && { { [ -n "$text" ] && ! grep -qvE "$start_failure" <<<"$text"; } ||
                                               { [ -z "$text" ] && [ "$rc" -eq 1 ] && [ -n "$prints" ]; }; }; then
    [ -z "${ZERK_START_RETRIES:-}" ] ||
      printf '%s\t%s\t%s\n' "$(basename "$exe")" "$(head -n1 <<<"${text:-(nothing printed)}" | cut -c1-80)" "exit $rc" >>"$ZERK_START_RETRIES"
    echo "wine-run: Wine failed to start $(basename "$exe") (exit $rc); starting it again" >&2
    continue
  fi
  exit "$rc"
done
