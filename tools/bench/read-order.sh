#!/usr/bin/env bash
# The read order a clone chooses from its disks (clone/core/readorder.h) against the two fixed plans,
# the copy as met and the copy in disk order, on the volumes of ntfs-scale.sh and fat-scale.sh (the same
# cache): each volume cloned in fast mode onto one target for each pair of disks: spinning onto
# solid-state, solid-state onto spinning, spinning onto spinning (BENCH_SPIN each; the emulator counts
# their costs without waiting them: `pace = no`, emu/README.md), once a plan: each disk's transfers,
# seeks and model seconds, and the clone's, the slowest disk's (a dock's disks work side by side). Then
# the host's disk: each plan's seconds, medians of BENCH_RUNS (the disks there say they do not seek:
# the chosen plan is disk order). One table at the end.
#   BENCH_FS="ntfs fat32"  the file systems (default both)
#   BENCH_SCALE, BENCH_ORDERS, BENCH_SHUFFLED, BENCH_CACHE: as ntfs-scale.sh; BENCH_SPIN: common.sh
#   BENCH_HOST=0           no runs on the host's disk
# Needs root. BENCH_RUNS, BENCH_TMP: common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need ntfs-3g dosfstools
# shellcheck source=tools/bench/scale-lib.sh
. "$root/tools/bench/scale-lib.sh"

spin=${BENCH_SPIN-10 120M}
[ -n "$spin" ] || { echo "read-order: BENCH_SPIN is empty" >&2; exit 2; }
pairs=("spin>ssd|$spin|" "ssd>spin||$spin" "spin>spin|$spin|$spin")
rows=()

# model DISK: "transfers/seeks/seconds" of a disk in the model file of the last run.
model() {
  awk -v d="$1" '$1 == "disk" && $2 == d { split($3, t, "="); split($4, s, "="); split($5, x, "=");
                                             line = t[2] "/" s[2] "/" x[2] } END { print line ? line : "0/0/0" }' \
    "$w/model.txt"
}
seconds() { cut -d/ -f3 <<<"$1"; }
slowest() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN { printf "%.1f", (a > b ? a : b) }'; }

# plan_run PAIR ORDER: one clone of the volume onto a fresh target with the pair's disks and a read order
# (auto: the disks choose); sets src, tgt (model lines), clone (seconds) and taken (the order's name).
plan_run() {
  local source_spin target_spin
  IFS='|' read -r _ source_spin target_spin <<<"$1"
  fresh "$w/t.img" "$disk"
  rm -f "$w/model.txt"
  DISKCLONE_SPIN_PACE=no DISKCLONE_MODEL=$w/model.txt DISKCLONE_SOURCE_SPIN=$source_spin \
    DISKCLONE_TARGET_SPIN=$target_spin "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast --read-order "$2" \
    --report-order >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
  src=$(model source) tgt=$(model target)
  clone=$(slowest "$src" "$tgt")
  taken=$(sed -n 's/^Read order \[\([^]]*\)\].*/\1/p' "$w/last.log")
}

# shellcheck disable=SC2206
counts=(${BENCH_SCALE:-20000 150000 300000})
# shellcheck disable=SC2206
orders=(${BENCH_ORDERS:-ordered shuffled})
[ -z "${BENCH_SHUFFLED:-}" ] || orders=(shuffled)
for fs in ${BENCH_FS:-ntfs fat32}; do
  # shellcheck disable=SC1090
  . "$root/tools/bench/$fs-volume.sh"
  for order in "${orders[@]}"; do
    if [ "$order" = shuffled ]; then export BENCH_SHUFFLED=1; else unset BENCH_SHUFFLED; fi
    for n in "${counts[@]}"; do
      scale_volume "$n"
      disk=$(stat -c %s "$volume")
      echo "== $fs, $n files ($order)"
      load_line
      for pair in "${pairs[@]}"; do
        name=${pair%%|*}
        plan_run "$pair" met
        m_src=$src m_tgt=$tgt m_clone=$clone
        plan_run "$pair" disk
        d_src=$src d_tgt=$tgt d_clone=$clone
        plan_run "$pair" auto
        echo "$name: as met source $m_src target $m_tgt clone $m_clone s; disk order source $d_src target $d_tgt" \
          "clone $d_clone s; chosen ($taken) source $src target $tgt clone $clone s"
        rows+=("$(printf '%-6s %7s %-9s %-10s %9s %9s %7s %9s %9s %7s %-10s %9s %9s %7s' "$fs" "$n" "$order" "$name" \
          "$(seconds "$m_src")" "$(seconds "$m_tgt")" "$m_clone" "$(seconds "$d_src")" "$(seconds "$d_tgt")" "$d_clone" \
          "$(sed 's/disk order, long target sweeps/sweeps/; s/ /-/g' <<<"$taken")" "$(seconds "$src")" \
          "$(seconds "$tgt")" "$clone")")
      done
      if [ "${BENCH_HOST:-1}" != 0 ]; then
        bench_warm=("$volume")
        bench_reset
        bench_contender met "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast --read-order met
        bench_contender disk "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast --read-order disk
        bench_contender auto "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast
        bench_race
        bench_line met "as met, the host's disk"
        bench_line disk "disk order, the host's disk"
        bench_line auto "chosen, the host's disk"
        rows+=("$(printf '%-6s %7s %-9s %-10s %9s %9s %7s %9s %9s %7s %-10s %9s %9s %7s' "$fs" "$n" "$order" host \
          - - "$(bench_median met)" - - "$(bench_median disk)" disk-order - - "$(bench_median auto)")")
      fi
    done
  done
done
echo "machine load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %7s %-9s %-10s %9s %9s %7s %9s %9s %7s %-10s %9s %9s %7s\n' fs files order disks "met src" "met tgt" \
  "met" "disk src" "disk tgt" disk chosen "ch src" "ch tgt" chosen
printf '%s\n' "${rows[@]}"
echo "(model seconds of each disk and of the clone, the slowest disk's, spinning disk $spin; host: seconds,"
echo " medians of $bench_runs)"
