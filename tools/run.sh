#!/usr/bin/env bash
# tools/run.sh PROGRAM [ARGS...]: starts a program of the x64 build (setup, bayrunner) in a fresh sandbox
# prefix, on the user's DISPLAY or, without one, on an Xvfb display of its own (printed, so that
# `import -display D -window root shot.png` can look at it). The prefix is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:?usage: run.sh PROGRAM [ARGS...]   (PROGRAM: setup, bayrunner)}
shift
case "$program" in
  setup) exe=$root/build/${ZERK_RUN_ARCH:-x64}/setup/Setup.exe ;;
  # On the demo six-bay dock of tools/baydemo.sh (needs root: loop devices and FUSE).
  bayrunner) exe=$root/build/${ZERK_RUN_ARCH:-x64}/bayrunner/ui/BayrunnerTest.exe ;;
  *) echo "run: unknown program $program" >&2; exit 2 ;;
esac
[ -f "$exe" ] || { echo "run: $exe is not built (cmake --build --preset x64 --target $program)" >&2; exit 1; }

work=$(mktemp -d /tmp/zerk-run.XXXXXX)
export ZERK_ROOT=$root HOME=$work/home WINEPREFIX=$work/prefix ZERK_WINE_GRAPHICS=x11
xvfb_pid=
demo_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ ! -d "$work/demo" ] || "$root/tools/fusevolume.sh" remove-all "$work/demo/mounts" >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && "$root/tools/xvfb.sh" stop "$xvfb_pid"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  read -r DISPLAY xvfb_pid < <("$root/tools/xvfb.sh" start)
  export DISPLAY
  echo "run: on Xvfb display $DISPLAY"
fi
"$root/tools/wine-prefix.sh"
if [ "$program" = bayrunner ]; then
  demo_pid=$("$root/tools/baydemo.sh" "$work/demo" | tail -1)
  export DEVICE_BENCH='T:\demo\bench.txt'
fi
"$root/tools/wine-run.sh" "$exe" "$@"
