#!/usr/bin/env bash
# tools/lib/uiprobe.sh TITLE-OR-CLASS             prints every control of a framework window, one per line:
#   name, class, screen left, top, width, height, visible, enabled, caption or hint, picture id,
#   check state, cursor (tab-separated; the form first)
# tools/lib/uiprobe.sh --click NAME TITLE-OR-CLASS  clicks the control NAME with the real mouse (xdotool)
# tools/lib/uiprobe.sh --close TITLE-OR-CLASS       posts WM_CLOSE to the window
# tools/lib/uiprobe.sh --shell-change TITLE-OR-CLASS EVENT PATH [PATH2]   (uiprobe.exe's own usage)
# Runs in the prefix WINEPREFIX names, on DISPLAY. UIPROBE_EXE names the probe (default: x64 build).
# When ZERK_UIPROBE_SERVER names a running probe server ("IN-FD OUT-FD LOCK", gui_probe_serve in
# tests/support/gui-lib.sh), the request goes to it instead of a Wine start of its own.
# Sourced, it defines uiprobe_request and uiprobe_ask (below) and runs nothing.

# uiprobe_request ARGS...: asks the probe; its output in uiprobe_out (error lines as "\x1fTEXT"), its
# exit code in uiprobe_rc. Through a server it starts no process but flock.
uiprobe_request() {
  local root=${BASH_SOURCE[0]%/*}/../..
  uiprobe_out= uiprobe_rc=
  local note=
  if [ -n "${ZERK_UIPROBE_SERVER:-}" ]; then
    local in out lock line IFS
    read -r in out lock <<<"$ZERK_UIPROBE_SERVER"
    # The server's folder goes when the server ends.
    if [ ! -e "$lock.gone" ] && [ -d "${lock%/*}" ]; then
      # The whole answer is read before any of it is passed on: a reader of ours that stops early
      # must not leave the rest of it to the next request.
      {
        flock 9
        IFS=$'\t'
        printf '%s\n' "$*" >&"$in"
        IFS=
        # The server answers within its own 10 s limit for a window; a minute covers a busy machine.
        while read -r -t 60 -u "$out" line; do
          line=${line%$'\r'}
          case $line in
            $'\x1e'*) uiprobe_rc=${line#?}; break ;;
            *) uiprobe_out+=$line$'\n' ;;
          esac
        done
        # A server that did not answer is out of step from now on: later requests start the probe.
        [ -n "$uiprobe_rc" ] || : >"$lock.gone"
      } 9>"$lock"
      uiprobe_out=${uiprobe_out%$'\n'}
      [ -z "$uiprobe_rc" ] || return 0
      # Said after the answer of the probe started instead, whose first line is the window's.
      uiprobe_out=
      note="uiprobe: the probe server gave no answer in a minute to: $*"
    fi
  fi
  local err=${TMPDIR:-/tmp}/uiprobe.$$.$RANDOM.err line
  uiprobe_rc=0
  uiprobe_out+=$("$root/tools/lib/wine-run.sh" "${UIPROBE_EXE:-$root/build/x64/tools/uiprobe/uiprobe.exe}" "$@" \
                 2>"$err") || uiprobe_rc=$?
  uiprobe_out=${uiprobe_out//$'\r'/}
  if [ -s "$err" ]; then
    while IFS= read -r line; do uiprobe_out+=$'\n\x1f'$line; done <"$err"
  fi
  rm -f "$err"
  [ -z "$note" ] || uiprobe_out+=$'\n\x1f'$note
}
# uiprobe_ask ARGS...: the probe's answer on standard output and standard error, its exit code as ours.
uiprobe_ask() {
  local line
  uiprobe_request "$@"
  [ -n "$uiprobe_out" ] || return "$uiprobe_rc"
  while IFS= read -r line; do
    case $line in
      $'\x1f'*) printf '%s\n' "${line#?}" >&2 ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <<<"$uiprobe_out"
  return "$uiprobe_rc"
}

[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
set -euo pipefail

click=""
if [ "${1:-}" = --click ]; then
  click=${2:?usage: uiprobe.sh --click NAME TITLE-OR-CLASS}
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: uiprobe.sh [--click NAME] TITLE-OR-CLASS" >&2; exit 2; }
if [ -z "$click" ]; then
  uiprobe_ask "$@"
  exit $?
fi
target=$1
uiprobe_request "$target"
[ "$uiprobe_rc" -eq 0 ] || { echo "uiprobe: cannot click $click: no answer from $target" >&2; exit 1; }
line=
while IFS= read -r row; do
  [ "${row%%$'\t'*}" != "$click" ] || { line=$row; break; }
done <<<"$uiprobe_out"
if [ -z "$line" ]; then
  echo "uiprobe: no control named $click in $target" >&2
  exit 1
fi
IFS=$'\t' read -r _ _ left top width height _ <<<"$line"
xdotool mousemove --sync $((left + width / 2)) $((top + height / 2)) click 1
