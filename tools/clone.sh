#!/usr/bin/env bash
# Mirrorvale2's application layer without a window (tests only; never shipped): runs
# tools/clonerun/clonerun.exe under Wine on an emulator bench. The models choose the source and
# targets as the program would, the planner lays the targets out, and the kernel runs the clone with
# Shadowkeep and the snapshot stand-in. See tools/README.md.
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: clone.sh --bench BENCH [--source N] [--targets N[,N]] [--copy-machine] [--exclude PATH]..." >&2
  echo "       [--fast] [--cancel-after BYTES] [--cancel-before-engine] [--fault before-engine|in-engine|in-copy]" >&2
  echo "       [--runs N] [--no-thread] [--results DIR] [--cancel-when-traced TEXT] [--first-env NAME=VALUE]" >&2
  echo "       [--fixed-clock]" >&2
  exit 2
}

bench=
results=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --bench) [ $# -ge 2 ] || usage; bench=$2; shift 2 ;;
    --results) [ $# -ge 2 ] || usage; results=$2; shift 2 ;;
    --source|--targets|--exclude|--cancel-after|--fault|--runs|--cancel-when-traced|--first-env)
      [ $# -ge 2 ] || usage
      args+=("$1" "$2"); shift 2 ;;
    --copy-machine|--fast|--cancel-before-engine|--no-thread|--fixed-clock) args+=("$1"); shift ;;
    *) usage ;;
  esac
done
[ -n "$bench" ] && [ -f "$bench" ] || usage
bench=$(realpath "$bench")
bench_dir=$(dirname "$bench")
results=${results:-$bench_dir/results}

arch=${CLONE_ARCH:-x64}
. "$root/tools/lib/pieces.sh"
exe=${CLONE_EXE:-$(pieces_need "$arch" clonerun)} || exit 2
[ -f "$exe" ] || { echo "clone: $exe is not built" >&2; exit 2; }
exe=$(realpath "$exe")

# A sandbox prefix: the caller's (ctest's) when it has one, else a fresh one for this run.
. "$root/tools/lib/sandbox.sh"
sandbox_enter clone || exit 2
trap sandbox_leave EXIT

# Shadowkeep loads VSSAPI.DLL from the system folder: the snapshot stand-in, taken only here
# (vssapi=n below).
pieces_standins "$arch" || exit 2

# The emulator opens the bench's files through the prefix's T: drive: the bench's folder is linked in.
for f in "$bench_dir"/*; do
  [ "$f" = "$bench" ] || ln -s "$f" "$work/$(basename "$f")"
done
cp "$bench" "$work/bench.txt"
mkdir -p "$work/data" "$work/results"
win() { printf 'T:\\%s\\%s' "$(basename "$work")" "$1"; }

set +e
(cd "$work" && WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};vssapi=n" DEVICE_BENCH="$(win bench.txt)" \
  "$root/tools/lib/wine-run.sh" "$exe" --data "$(win data)" --results "$(win results)" "${args[@]}") |
  tr -d '\r' | sed "s|Result folder \[T:\\\\$(basename "$work")\\\\results\\\\|Result folder [$results/|"
rc=${PIPESTATUS[0]}
set -e
# What the run wrote beside the bench (the emulator's trace) goes back beside it. The snapshot
# stand-in's frozen copies are left out: Shadowkeep may still be deleting them as it exits.
for f in "$work"/*; do
  case $(basename "$f") in bench.txt|data|results|shadowcopy*) continue ;; esac
  [ -L "$f" ] || cp -a "$f" "$bench_dir/" 2>/dev/null || true
done
if [ -n "$(ls -A "$work/results")" ]; then
  mkdir -p "$results"
  cp -a "$work/results/." "$results/"
fi
exit "$rc"
