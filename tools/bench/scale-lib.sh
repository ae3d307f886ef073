# shellcheck shell=bash
# Sourced by ntfs-scale.sh and fat-scale.sh after common.sh: the work folder and the volume cache, the
# judge, and scale_bench, the runs over orders and file counts and the two tables at the end. The
# sourcing script then sets the file system's parts and calls scale_bench:
#   scale_volume N   makes or finds the volume of N files: sets volume (the disk) and partition
#   judge_fs IMAGE   the file system's own checks of the clone's partition, one line each
#   fls_names        filters the `fls -r -p` lines of source and clone alike before they are compared
#   tsk_flag         tsk_recover's option for the files it recovers
#   partclone        the partclone program of the file system
#   peer2=(CMD...)   a second peer, run as CMD... TARGET SOURCE, with its name in the lines (peer2_name;
#                    empty: no second peer) and in the tables' headings (peer2_head)
# BENCH_SCALE, BENCH_ORDERS, BENCH_SHUFFLED, BENCH_CACHE, BENCH_JUDGE, BENCH_BEFORE, BENCH_SPIN: see
# ntfs-scale.sh.

w=$bench_work
gib=${BENCH_DISK_GIB:-4}
cache=${BENCH_CACHE:-/var/tmp/zerk-bench-cache}
mkdir -p "$cache"
peer2=() peer2_name='' peer2_head=''

# mib LINE: the MiB of a peak_memory line.
mib() { sed -nE 's/.*\(([0-9]+) MiB\)$/\1/p' <<<"$1"; }

# The fls -r tree of IMAGE's partition, as compared.
fls_tree() {
  # The orphan list (records of the source in use but in no folder) is sleuthkit's, not the tree.
  # shellcheck disable=SC2016
  fls -r -p -o 2048 "$1" | grep -v '\$OrphanFiles' | fls_names | sort
}

judge() {
  local source=$1 target=$2 tp=$w/judge-part.img s=$w/judge-s t=$w/judge-t
  echo "judging the clone of $n files"
  dd if="$target" of="$tp" bs=1M skip=1 conv=sparse status=none
  judge_fs "$tp"
  rm -f "$tp"
  fls_tree "$source" >"$s.fls"
  fls_tree "$target" >"$t.fls"
  if cmp -s "$s.fls" "$t.fls"; then echo "fls -r: the same $(wc -l <"$s.fls") entries"
  else echo "fls -r: DIFFERS"; diff "$s.fls" "$t.fls" | head -n 20 || true; fi
  tsk_recover "$tsk_flag" -o 2048 "$source" "$s" >/dev/null
  tsk_recover "$tsk_flag" -o 2048 "$target" "$t" >/dev/null
  if diff -r -q "$s" "$t" >"$w/judge.diff"; then echo "tsk_recover: the same contents ($(find "$s" -type f | wc -l) files)"
  else echo "tsk_recover: DIFFERS"; head -n 20 "$w/judge.diff" || true; fi
  rm -rf "$s" "$t" "$s.fls" "$t.fls"
}

perk() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.1f", t * 1e6 / n }'; }
least() { printf '%s\n' "$@" | sort -n | head -n 1; }
# also WIDTH TEXT: TEXT as one more column of WIDTH, the second peer's; nothing without one.
also() { [ -z "$peer2_name" ] || printf ' %*s' "$1" "$2"; }

scale_bench() {
  local counts orders judged table=() reads=() order n disk part f s p c best rf rs rp rc spin pass sr
  local line memory m64 m86 mode t
  # shellcheck disable=SC2206
  counts=(${BENCH_SCALE:-20000 150000 300000})
  # shellcheck disable=SC2206
  orders=(${BENCH_ORDERS:-ordered shuffled})
  [ -z "${BENCH_SHUFFLED:-}" ] || orders=(shuffled)
  judged=${counts[${#counts[@]} - 1]}
  [ "${BENCH_JUDGE:-1}" != 0 ] || judged=
  [ -z "$bench_in_memory" ] || echo "work folder in memory: the page cache is not dropped before the runs"
  for order in "${orders[@]}"; do
    # scale_volume reads both, as it did when one run made one order.
    if [ "$order" = shuffled ]; then export BENCH_SHUFFLED=1; else unset BENCH_SHUFFLED; fi
    for n in "${counts[@]}"; do
      scale_volume "$n"
      # shellcheck disable=SC2034
      bench_warm=("$volume" "$partition")
      disk=$(stat -c %s "$volume") part=$(stat -c %s "$partition")
      echo "== $n files ($order)"
      load_line
      bench_reset
      bench_contender fast "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast
      bench_contender slow "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img"
      [ -z "${BENCH_BEFORE:-}" ] ||
        bench_contender bf "$w/t.img" "$disk" before "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast
      bench_contender pc "$w/tp.img" "$part" "$partclone" -q -b -s "$partition" -O "$w/tp.img"
      [ -z "$peer2_name" ] || bench_contender nc "$w/tp.img" "$part" "${peer2[@]}" "$w/tp.img" "$partition"
      bench_race
      f=$(bench_median fast) s=$(bench_median slow) p=$(bench_median pc) c=
      [ -z "$peer2_name" ] || c=$(bench_median nc)
      bench_line fast "ours, fast mode"
      bench_line slow "ours, without fast"
      bench_line pc "$partclone"
      [ -z "$peer2_name" ] || bench_line nc "$peer2_name"
      [ -z "${BENCH_BEFORE:-}" ] || bench_line bf "before, fast mode"
      best=$(least "$f" "$s")
      echo "ms per 1,000 files: fast $(perk "$f" "$n"), without fast $(perk "$s" "$n"), partclone $(perk "$p" "$n")"
      line="fast/partclone: $(ratio "$f" "$p")  without fast/partclone: $(ratio "$s" "$p")  best/partclone: $(ratio "$best" "$p")"
      [ -z "$peer2_name" ] || line+="  fast/$peer2_name: $(ratio "$f" "$c")"
      echo "$line"
      rf=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img" --fast)
      rs=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img")
      rp=$(peer_reads "$partition" "$w/tp.img" "$part" "$partclone" -q -b -s "$partition" -O "$w/tp.img")
      rc=
      [ -z "$peer2_name" ] || rc=$(peer_reads "$partition" "$w/tp.img" "$part" "${peer2[@]}" "$w/tp.img" "$partition")
      line="source reads: fast: $rf; without fast: $rs; partclone: $rp"
      [ -z "$peer2_name" ] || line+="; $peer2_name: $rc"
      echo "$line"
      spin=- pass=- sr=-
      if [ -n "$bench_spin" ]; then
        # Fast mode is the only one timed there: normal mode on NTFS reads every record alone, a seek a
        # file on a shuffled volume, and fast mode is the mode for such a disk; FAT has no fast mode.
        bench_reset
        bench_contender sfast "$w/t.img" "$disk" env DISKCLONE_SOURCE_SPIN="$bench_spin" "$root/tools/diskclone.sh" \
          "$volume" "$w/t.img" --fast
        bench_race
        spin=$(bench_median sfast) pass=$(field model "$rp")
        bench_line sfast "ours, fast, spinning"
        sr=$(ratio "$spin" "$pass")
        echo "spinning disk ($bench_spin): ours fast $spin s, a single pass over the used clusters (partclone's reads) $pass s: $sr"
      fi
      memory=$(peak_memory "$volume" --fast; peak_memory "$volume")
      echo "$memory"
      m64=$(mib "$(grep '^x64 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x64 :' <<<"$memory" || true)")
      m86=$(mib "$(grep '^x86 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x86 :' <<<"$memory" || true)")
      table+=("$(printf '%8s %-9s %7s %7s %7s%s %8s %8s %11s %11s' "$n" "$order" "$f" "$s" "$p" "$(also 7 "$c")" \
        "$(ratio "$best" "$p")" "$(perk "$f" "$n")" "$m64" "$m86")")
      reads+=("$(printf '%8s %-9s %15s %15s %15s%s %8s %8s %6s' "$n" "$order" \
        "$(field requests "$rf")/$(field seeks "$rf")" "$(field requests "$rs")/$(field seeks "$rs")" \
        "$(field requests "$rp")/$(field seeks "$rp")" "$(also 15 "$(field requests "$rc")/$(field seeks "$rc")")" \
        "$spin" "$pass" "$sr")")
      if [ -n "${BENCH_BEFORE:-}" ]; then
        for mode in --fast ""; do
          for t in a b c d; do fresh "$w/$t.img" "$disk"; done
          before "$root/tools/diskclone.sh" "$volume" "$w/a.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
          "$root/tools/diskclone.sh" "$volume" "$w/b.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
          "$root/tools/diskclone.sh" "$volume" "$w/c.img" "$w/d.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
          same_images "target images, ${mode:-normal mode}: before, ours, ours on two targets" \
            "$w/a.img" "$w/b.img" "$w/c.img" "$w/d.img"
          rm -f "$w/a.img" "$w/b.img" "$w/c.img" "$w/d.img"
        done
      fi
      if [ "$n" = "$judged" ]; then
        fresh "$w/t.img" "$disk"
        "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast >"$w/judged.log" 2>&1 || { cat "$w/judged.log"; exit 1; }
        judge "$volume" "$w/t.img"
        rm -f "$w/t.img"
      fi
    done
  done
  echo "machine load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%8s %-9s %7s %7s %7s%s %8s %8s %11s %11s\n' files order fast normal pclone "$(also 7 "$peer2_head")" \
    best/pc "ms/1k f" "x64 MiB" "x86 MiB"
  printf '%s\n' "${table[@]}"
  echo "(seconds, medians of $bench_runs; best/pc: the better of our modes to partclone; memory: fast/normal mode)"
  printf '%8s %-9s %15s %15s %15s%s %8s %8s %6s\n' files order "fast req/seek" "normal req/seek" "pclone req/seek" \
    "$(also 15 "$peer2_head req/seek")" "spin s" "1 pass" ratio
  printf '%s\n' "${reads[@]}"
  echo "(reads of the source in one run; spinning disk $bench_spin: ours fast in seconds, medians of $bench_runs,"
  echo " against a single pass over the used clusters: partclone's reads on that disk)"
}
