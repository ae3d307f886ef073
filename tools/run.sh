#!/usr/bin/env bash
# tools/run.sh [--bench FILE]            Mirrorvale2 on the demo bench (tools/demo-bench.sh), made
#                                         on the spot, or on the bench FILE
# tools/run.sh PROGRAM [ARGS...]         another program: setup, or bayrunner on the demo six-bay
#                                         dock of tools/baydemo.sh (needs root: loop devices, FUSE)
# Installs what is missing (tools/deps.sh), builds what is needed, starts the program of the x64
# build (ZERK_RUN_ARCH=x86 for the other) in a fresh sandbox prefix, on the user's DISPLAY or,
# without one, on an Xvfb display of its own (printed; `import -display D -window root shot.png`
# looks at it), and says where a screenshot of the first window was saved. It returns when the
# program ends (its window closed) or on Ctrl+C, which ends the program; the prefix, the demo bench
# and the Xvfb display are removed either way.
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${ZERK_RUN_ARCH:-x64}
program=mirrorvale2
bench=
case "${1:-}" in
  --bench) bench=$(realpath "${2:?usage: run.sh --bench FILE}"); shift 2 ;;
  mirrorvale2|setup|bayrunner) program=$1; shift ;;
  "") ;;
  *) echo "run: unknown program $1 (mirrorvale2, setup, bayrunner)" >&2; exit 2 ;;
esac
[ "${1:-}" = --bench ] && { bench=$(realpath "${2:?usage: run.sh --bench FILE}"); shift 2; }

"$root/tools/deps.sh"
. "$root/tools/lib/pieces.sh"
case "$program" in
  mirrorvale2) pieces=(mirrorvale2 deviceemu vssapi-x64 vssapi-x86 uiprobe) class=TFormMirrorvale ;;
  setup) pieces=(setup uiprobe) class=TSetupForm ;;
  bayrunner) pieces=(bayrunner_test deviceemu uiprobe) class=TFormBayrunner ;;
esac
pieces_make "$arch" "${pieces[@]}"
exe=$(piece "$arch" "${pieces[0]}")

work=$(mktemp -d "${TMPDIR:-/tmp}/zerk-run.XXXXXX")
# Wine's server folder (wine-XXXXXX) and whatever else the run makes in the temporary folder go
# with the prefix.
mkdir -p "$work/tmp"
export ZERK_ROOT=$root HOME=$work/home WINEPREFIX=$work/prefix ZERK_WINE_GRAPHICS=x11 TMPDIR=$work/tmp
UIPROBE_EXE=$(piece "$arch" uiprobe)
export UIPROBE_EXE
xvfb_pid=
demo_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ ! -d "$work/demo/mounts" ] || "$root/tools/lib/fusevolume.sh" remove-all "$work/demo/mounts" >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && "$root/tools/lib/xvfb.sh" stop "$xvfb_pid"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# Ctrl+C (or a kill) ends the program and everything made for it, through the cleanup above.
trap 'exit 130' INT TERM HUP
if [ -z "${DISPLAY:-}" ]; then
  read -r DISPLAY xvfb_pid < <("$root/tools/lib/xvfb.sh" start)
  export DISPLAY
  echo "run: on Xvfb display $DISPLAY, which no screen shows: end the program with Ctrl+C"
fi
"$root/tools/lib/wine-prefix.sh"

# The emulator is loaded only from the program's own folder: the program runs from a copy beside it.
# Shadowkeep takes the snapshot stand-in from the system folders (vssapi=n).
if [ "$program" = mirrorvale2 ]; then
  pieces_standins "$arch"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};vssapi=n"
  mkdir -p "$work/bin"
  cp "$exe" "$(piece "$arch" deviceemu)" "$work/bin/"
  exe=$work/bin/Mirrorvale2.exe
  # The prefix's T: drive is its parent folder, $work: the bench is reached through it.
  if [ -z "$bench" ]; then
    echo "run: making the demo bench"
    "$root/tools/demo-bench.sh" "$work/demo" >/dev/null
    # Copy-machine mode with the dock's bay 1 as the last source: bay 2 is the target.
    ini=$WINEPREFIX/drive_c/ProgramData/ZERK/Mirrorvale2
    mkdir -p "$ini"
    printf '[HWD2]\r\nSource=%s\r\nCopyMechine=TRUE\r\n' \
      "$(sed -n '/^\[disk source\]/,/^\[/s/^driver-key = //p' "$work/demo/bench.txt")" >"$ini/Mirrorvale2.ini"
  else
    ln -s "$(dirname "$bench")" "$work/demo"
  fi
  export DEVICE_BENCH="T:\\demo\\$(basename "${bench:-bench.txt}")"
fi

if [ "$program" = bayrunner ]; then
  demo_pid=$("$root/tools/baydemo.sh" "$work/demo" | tail -1)
  export DEVICE_BENCH='T:\demo\bench.txt'
fi
"$root/tools/lib/wine-run.sh" "$exe" "$@" &
pid=$!
shot=$root/build/run-$program.png
for _ in $(seq 1 120); do
  kill -0 "$pid" 2>/dev/null || break
  line=$("$root/tools/lib/uiprobe.sh" "$class" 2>/dev/null | head -1 || true)
  if [ "$(cut -f7 <<<"$line")" = 1 ] &&
     ! "$root/tools/lib/uiprobe.sh" "$class" 2>/dev/null | grep -P '^WaitingBackground\t.*\t1\t[01]\t' >/dev/null; then
    sleep 1
    import -window root "$shot" && echo "run: screenshot saved in $shot"
    break
  fi
  sleep 0.5
done
wait "$pid" || true
