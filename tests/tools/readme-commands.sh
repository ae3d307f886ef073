#!/usr/bin/env bash
# readme-commands.sh run|screenshots: a command of the README run as the README gives it, on this
# checkout, after the test command's build (a build file that moved, or a piece a command takes from
# the wrong tree, fails here).
#   run          tools/run.sh without a display: it starts Xvfb itself, says how to end the program,
#                writes its screenshot once the window is up; then Ctrl+C (SIGINT to its process
#                group, as a terminal sends it) ends it, leaving no process, display or folder
#   screenshots  SCREENSHOTS_LANGUAGES=1 tools/screenshots.sh DIR: every page of each program in its
#                first language, each a picture of the window
set -euo pipefail
. "$(dirname "$0")/../../tools/lib/errtrap.sh"
what=${1:?usage: readme-commands.sh run|screenshots}
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# The command's temporary folders go here, so that what it leaves is seen.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/readme-$what.XXXXXX")
pid=
cleanup() {
  [ -z "$pid" ] || kill -INT -- "-$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  "$root/tools/lib/release-mounts.sh" "$tmp" >/dev/null 2>&1 || true
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
# Window tests draw on the test command's display; the commands are run as a user without one.
unset DISPLAY ZERK_GUI_DISPLAY WINEPREFIX

case "$what" in
  run)
    shot=$root/build/run-mirrorvale2.png
    rm -f "$shot"
    log=$tmp/run.log
    # Job control: the command gets a process group of its own that takes SIGINT, as in a terminal.
    set -m
    TMPDIR=$tmp "$root/tools/run.sh" >"$log" 2>&1 &
    pid=$!
    set +m
    for _ in $(seq 1 1200); do
      grep -q "^run: screenshot saved in $shot$" "$log" && break
      kill -0 "$pid" 2>/dev/null || fail "run.sh ended before its screenshot: $(tail -20 "$log")"
      sleep 0.5
    done
    grep -q "^run: screenshot saved in $shot$" "$log" || fail "no screenshot in 10 minutes: $(tail -20 "$log")"
    display=$(sed -n 's/^run: on Xvfb display \(:[0-9]*\),.*Ctrl+C$/\1/p' "$log")
    [ -n "$display" ] || fail "run.sh does not say which display, or how to end the program: $(cat "$log")"
    # The display's server, by its process (the one listening on the display's socket): once it has
    # gone, another may take the same number.
    inode=$(awk -v p="/tmp/.X11-unix/X${display#:}" '$8 == p { print $7; exit }' /proc/net/unix)
    xvfb_pid=
    [ -z "$inode" ] ||
      xvfb_pid=$({ find /proc/[0-9]*/fd -lname "socket:\[$inode\]" -print -quit 2>/dev/null || true; } | cut -d/ -f3)
    [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null || fail "no server of the display $display runs"
    # A window on the screen: more than a handful of colours (an empty display is all black).
    [ "$(identify -format '%k' "$shot")" -gt 8 ] || fail "the screenshot shows no window"
    kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
    kill -INT -- "-$pid"
    for _ in $(seq 1 120); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -0 "$pid" 2>/dev/null && fail "run.sh still runs a minute after Ctrl+C"
    rc=0
    wait "$pid" || rc=$?
    pid=
    [ "$rc" = 130 ] || fail "run.sh ended with $rc after Ctrl+C: $(tail -5 "$log")"
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name run.log)
    [ -z "$left" ] || fail "run.sh left $left"
    for _ in $(seq 1 120); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.5
    done
    kill -0 "$xvfb_pid" 2>/dev/null && fail "the display $display stays a minute after run.sh ended"
    procs=$(pgrep -af "$tmp/" || true)
    [ -z "$procs" ] || fail "processes stay: $procs"
    ;;
  screenshots)
    out=$tmp/shots
    TMPDIR=$tmp SCREENSHOTS_LANGUAGES=1 "$root/tools/screenshots.sh" "$out" >"$tmp/shots.log" 2>&1 ||
      fail "screenshots.sh: $(tail -20 "$tmp/shots.log")"
    # The pages each program saves for certain (the frames caught while something runs aside).
    for page in mirrorvale2-idle-eng mirrorvale2-end-eng mirrorvale2-disklist-eng mirrorvale2-filter-eng \
                mirrorvale2-settings-eng setup-language-english setup-licence-english setup-options-english \
                setup-completed-english bayrunner-selectdisk-english bayrunner-selection-english \
                bayrunner-language-english bayrunner-progress-english bayrunner-result-english \
                bayrunner-quit-english; do
      [ -f "$out/$page.png" ] || fail "no $page.png: $(ls "$out"; tail -20 "$tmp/shots.log")"
      # A window, not a blank crop: a blank one is one or two flat colours (a painted page has 8
      # or more: the disk selector's text is drawn without smoothing).
      [ "$(identify -format '%k' "$out/$page.png")" -ge 4 ] || fail "$page.png shows no window"
    done
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
