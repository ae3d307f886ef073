#!/usr/bin/env bash
# Runs a Windows program under Wine in the sandbox prefix made by wine-prefix.sh.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test program through it.
# A start that Wine fails before the program runs is made again (see the end); a signal to this
# script goes on to the program.
# Every process started costs tens of milliseconds of processor on some of our machines, and this
# script runs for every test: it starts Wine, one tee and one rm, and what it can do itself it does
# with the shell's own commands.
set -euo pipefail
here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
. "$here/errtrap.sh"
. "$here/nap.sh"
unset CDPATH

exe=${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}
shift

if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zerk-sandbox" ]; then
  echo "wine-run: WINEPREFIX must name a sandbox prefix made by tools/lib/wine-prefix.sh" >&2
  exit 126
fi
[ -f "$exe" ] || { echo "wine-run: no program $exe" >&2; exit 126; }

# The PE header tells the machine: 0x14c is x86, 0x8664 is x64. The answer is kept beside the run's
# temporary files (ZERK_PE_CACHE) for as long as the program is not newer than it.
machine=
cache=
if [ -n "${ZERK_PE_CACHE:-}" ]; then
  cache=$ZERK_PE_CACHE/${exe//\//%}
  [ ! -f "$cache" ] || [ "$exe" -nt "$cache" ] || read -r machine <"$cache" || machine=
fi
if [ -z "$machine" ]; then
  # The header as 16-bit words: e_lfanew at byte 60, the machine 4 bytes after it.
  words=($(od -An -tu2 -v -N 1024 "$exe"))
  pe=$(( words[30] + (words[31] << 16) ))
  machine=unknown
  [ $(( pe % 2 )) -ne 0 ] || [ $(( pe / 2 + 2 )) -ge ${#words[@]} ] || printf -v machine '%04x' "${words[pe / 2 + 2]}"
  [ -z "$cache" ] || { mkdir -p "$ZERK_PE_CACHE" && echo "$machine" >"$cache"; } 2>/dev/null || true
fi
if [ "$machine" = 014c ]; then
  # Without the 32-bit loader Wine runs a 32-bit program as a silent no-op that exits 0.
  loader32=${ZERK_WINE_LOADER32:-/usr/lib/wine/wine}
  if [ ! -x "$loader32" ]; then
    echo "wine-run: cannot run 32-bit $exe: the 32-bit Wine loader is missing (install wine32:i386)" >&2
    exit 127
  fi
fi
. "$here/wine-env.sh"
if [ "$machine" = 014c ] && [ "$ZERK_HOST32" != yes ]; then
  echo "wine-run: cannot run 32-bit $exe: $ZERK_HOST32_WHY" >&2
  exit 127
fi

# The prefix reaches the host only through P: (the project) and T: (the run's temporary folder).
# realdir DIR: DIR with every link resolved, in `real`.
realdir() { local here=$PWD; cd -P "$1" && real=$PWD && cd "$here"; }
winpath() {
  local path=$1 name project tmp
  [[ $path == /* ]] || path=$PWD/$path
  name=${path##*/}
  realdir "${path%/*}" || return 1
  path=$real/$name
  realdir "$WINEPREFIX/dosdevices/p:" && project=$real
  realdir "$WINEPREFIX/dosdevices/t:" && tmp=$real
  case "$path" in
    "$project"/*) path="P:${path#"$project"}" ;;
    "$tmp"/*) path="T:${path#"$tmp"}" ;;
    *) echo "wine-run: $1 is outside the folders the prefix can see" >&2; return 1 ;;
  esac
  printf -v winexe '%s' "${path//\//\\}"
}
winpath "$exe" || exit 126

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
# The program's output goes on to ours as it comes (a copy of it kept for that decision); its error
# output is kept and passed on when it has ended.
prints=${ZERK_RUN_PRINTS:-}
for arg in "$@"; do
  case $arg in --gtest_*) prints=1 ;; esac
done
start_failure='^(Application could not be started|ShellExecuteEx failed|wine: (could not load|failed to open|could not exec|failed to start|cannot find))'
copy=${TMPDIR:-/tmp}/wine-run.$$.$RANDOM
child=
crashed=
trap 'rm -f "$copy.out" "$copy.err"' EXIT
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null' TERM INT HUP
for try in 1 2 3; do
  exec {out}> >(tee "$copy.out")
  tee_pid=$!
  # Stdin is passed on explicitly: a job started with & would read /dev/null.
  "$ZERK_WINE" "$winexe" "$@" <&0 >&"$out" 2>"$copy.err" {out}>&- &
  child=$!
  exec {out}>&-
  rc=0
  wait "$child" || rc=$?
  # A signal ends the wait early; the program's own end is waited for.
  while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
  done
  child=
  # The copy is complete once every writer has closed it; a process that the program started and
  # left running may keep it open, and it is not waited for then (2 s).
  for _ in {1..20}; do
    kill -0 "$tee_pid" 2>/dev/null || break
    nap 0.1
  done
  err=
  [ ! -s "$copy.err" ] || err=$(<"$copy.err")
  # Wine's own process killed by SIGSEGV after a GoogleTest program printed its last line ("[  PASSED  ]
  # N tests."): the program ended and passed, and Wine fell over taking the process down (seen once, a
  # 32-bit test under load). The program runs again, once more at most, and is recorded; a crash that
  # comes again stands.
  if [ -z "$crashed" ] && [ "$try" -lt 3 ] && [ "$rc" -eq 139 ] && [ -n "$prints" ] && [ -s "$copy.out" ] &&
     [[ $(tr -d '\r' <"$copy.out" | grep -v '^[[:space:]]*$' | tail -n 1) =~ ^\[\ \ PASSED\ \ \]\ [0-9]+\ tests?\.$ ]]; then
    [ -z "${ZERK_START_RETRIES:-}" ] ||
      printf '%s\t%s\t%s\n' "${exe##*/}" "Wine crashed after the program passed" "exit $rc" >>"$ZERK_START_RETRIES"
    echo "wine-run: Wine crashed after ${exe##*/} passed (exit $rc); running it again" >&2
    crashed=1
    continue
  fi
  if [ "$try" -lt 3 ] && [ "$rc" -ne 0 ]; then
    # A program that printed more than Wine's own start failures ever do has started: its output is
    # not read whole (the replace below takes time that grows faster than the text).
    text=
    [ ! -s "$copy.out" ] || read -r -d '' -N 65537 text <"$copy.out" || true
    [ ${#text} -le 65536 ] || text=started
    text=${text//$'\r'/}$'\n'${err//$'\r'/}
    lines=()
    while IFS= read -r line; do
      [[ $line =~ ^[[:space:]]*$ ]] || lines+=("$line")
    done <<<"$text"
    wine_only=1
    for line in "${lines[@]}"; do
      [[ $line =~ $start_failure ]] || { wine_only=; break; }
    done
    if { [ ${#lines[@]} -gt 0 ] && [ -n "$wine_only" ]; } || { [ ${#lines[@]} -eq 0 ] && [ "$rc" -eq 1 ] && [ -n "$prints" ]; }; then
      first=${lines[0]:-(nothing printed)}
      [ -z "${ZERK_START_RETRIES:-}" ] ||
        printf '%s\t%s\t%s\n' "${exe##*/}" "${first:0:80}" "exit $rc" >>"$ZERK_START_RETRIES"
      echo "wine-run: Wine failed to start ${exe##*/} (exit $rc); starting it again" >&2
      continue
    fi
  fi
  [ -z "$err" ] || printf '%s\n' "$err" >&2
  exit "$rc"
done
