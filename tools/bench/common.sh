# Sourced by the clone benchmarks: a work folder, a sandbox Wine prefix made once outside the timed runs,
# page-cache drops, timing, medians, and the source volumes of the file-system benchmarks.
#   BENCH_RUNS=N      runs of each contender (default 3)
#   BENCH_IMAGES=DIR  keep the made source images in DIR and reuse them on the next run
#   BENCH_TMP=DIR     the work folder's parent (default /tmp; /dev/shm keeps the host disk out)
#   BENCH_DISK_GIB=N  size of the made disks (default 4; the mix needs 2; kept images keep their size)
#   BENCH_SMALL_FILES=N  small files of the mix (default 20000, in folders of 100)
#   BENCH_WARM=1      read the source images before every run's page-cache drop (see warm_sources)
#   BENCH_BEFORE=EXE  another build of tools/diskclone/diskclone.exe (with deviceemu.dll beside it, in a
#                     folder under the project) that runs as one more contender, "before", for a change's
#                     figures before and after in one run
#   BENCH_SPIN="SEEK_MS RATE"  the spinning disk of the scale benchmarks' rows on an emulated disk
#                     (default "10 120M": 10 ms a seek, 120 MiB a second; empty: no such rows)
# Needs `root` set to the project folder; runs as root (page cache, mounts).
. "$root/tools/lib/sandbox.sh"

bench_runs=${BENCH_RUNS:-3}
bench_work=$(mktemp -d "${BENCH_TMP:-/tmp}/$(basename "$0" .sh).XXXXXX")
bench_mounts=()
bench_cleanup() {
  local m
  for m in "${bench_mounts[@]}"; do
    mountpoint -q "$m" 2>/dev/null && umount "$m"
  done
  wineserver -k 2>/dev/null || true
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT
sandbox_make_prefix "$bench_work"

# The packages of the peers; benchmarks only, so not among the test command's.
bench_need() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -x installed >/dev/null || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# before CMD...: CMD with the harness running the BENCH_BEFORE build.
before() {
  DISKCLONE_EXE=$BENCH_BEFORE "$@"
}

# In memory (BENCH_TMP on a tmpfs) there is no disk to read cold: the page cache is kept (a drop would
# only evict Wine and hand the freed memory back to a virtual machine's host, which then makes every
# fresh page slow), and the targets of one run are written over in the next (see fresh), as a disk's
# sectors exist before a copy.
bench_in_memory=
[ "$(stat -f -c %T "$bench_work")" != tmpfs ] || bench_in_memory=yes

drop_caches() {
  [ -z "$bench_in_memory" ] || return 0
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# BENCH_WARM=1: every timed run first reads the benchmark's source images (bench_warm, set by each
# benchmark), then the page cache is dropped as before. On a virtual machine the host caches the disk and
# drops what was not read for a while: a 1.7 GiB read of an image took 9.8-10.9 s half a minute after its
# last read and 0.6 s just after one, so without this what ran before a contender (the order, a pause)
# moves its figure by seconds. With it every source is read from the host's cache, as from a fast disk.
bench_warm=()
warm_sources() {
  local f
  [ -n "${BENCH_WARM:-}" ] && [ -z "$bench_in_memory" ] || return 0
  for f in "${bench_warm[@]}"; do
    dd if="$f" of=/dev/null bs=1M status=none
  done
}

# Seconds of one run of a command (its output kept in last.log), to the millisecond, page cache dropped
# first (after BENCH_WARM's reads). A failed run stops the benchmark with its output.
timed() {
  local s e
  warm_sources
  drop_caches
  s=$(date +%s.%N)
  "$@" >"$bench_work/last.log" 2>&1 || { echo "bench: failed: $*" >&2; cat "$bench_work/last.log" >&2; return 1; }
  e=$(date +%s.%N)
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Contenders of a benchmark, run alternately: `bench_contender KEY "TARGET..." SIZE CMD...` adds one
# whose targets are made fresh at SIZE bytes before each of its runs; `bench_race` runs every
# contender once per run, in the order added, BENCH_RUNS times, and drops the targets after each run;
# then `bench_median KEY` is its median and `bench_line KEY LABEL` prints "LABEL: median s (runs: ...)".
bench_keys=()
declare -A bench_targets=() bench_sizes=() bench_commands=() bench_times=()
bench_contender() {
  local key=$1
  bench_keys+=("$key")
  bench_targets[$key]=$2
  bench_sizes[$key]=$3
  shift 3
  bench_commands[$key]=$(printf '%q ' "$@")
  bench_times[$key]=
}

bench_race() {
  local run key t all
  for run in $(seq 1 "$bench_runs"); do
    all=()
    for key in "${bench_keys[@]}"; do
      for t in ${bench_targets[$key]}; do
        fresh "$t" "${bench_sizes[$key]}"
        all+=("$t")
      done
      bench_times[$key]+="$(timed eval "${bench_commands[$key]}") "
    done
    drop_targets "${all[@]}"
  done
}

# Drops the contenders, for a benchmark that races several sets one after another.
bench_reset() {
  bench_keys=()
  bench_targets=() bench_sizes=() bench_commands=() bench_times=()
}

bench_median() {
  # shellcheck disable=SC2086
  median ${bench_times[$1]}
}

bench_line() {
  printf '%-22s%s s (runs: %s)\n' "$2:" "$(bench_median "$1")" "${bench_times[$1]% }"
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# The harness as a contender of the file-system benchmarks: `bench_harness_contenders SOURCE TARGET SIZE`
# adds it in fast mode and without ("fast", "slow"), each after its BENCH_BEFORE build ("bf", "bs"),
# cloning SOURCE onto a fresh TARGET of SIZE bytes. After the race, `bench_harness_ratios KEY NAME
# [KEY NAME]...` prints BENCH_BEFORE's lines with their ratio to the first peer, then one line of the
# ratios: fast mode to every peer (KEY its contender, NAME its label), without fast to the first.
bench_harness_contenders() {
  local source=$1 target=$2 size=$3
  if [ -n "${BENCH_BEFORE:-}" ]; then
    bench_contender bf "$target" "$size" before "$root/tools/diskclone.sh" "$source" "$target" --fast
    bench_contender bs "$target" "$size" before "$root/tools/diskclone.sh" "$source" "$target"
  fi
  bench_contender fast "$target" "$size" "$root/tools/diskclone.sh" "$source" "$target" --fast
  bench_contender slow "$target" "$size" "$root/tools/diskclone.sh" "$source" "$target"
}

bench_harness_ratios() {
  local first=$2 peer line=""
  peer=$(bench_median "$1")
  if [ -n "${BENCH_BEFORE:-}" ]; then
    echo "$(bench_line bf "before, fast mode")  fast/$first: $(ratio "$(bench_median bf)" "$peer")"
    echo "$(bench_line bs "before, without fast")  without fast/$first: $(ratio "$(bench_median bs)" "$peer")"
  fi
  while [ $# -ge 2 ]; do
    line+="fast/$2: $(ratio "$(bench_median fast)" "$(bench_median "$1")")  "
    shift 2
  done
  echo "${line}without fast/$first: $(ratio "$(bench_median slow)" "$peer")"
}

load_line() {
  echo "machine load before the runs: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
  [ -z "${BENCH_WARM:-}" ] || [ -n "$bench_in_memory" ] || echo "sources read before every run's page-cache drop (BENCH_WARM)"
}

# The mix of the issue: 300 random files of 5 MiB and 20,000 (BENCH_SMALL_FILES) small ones (1 to 16 KiB)
# in folders of 100, written through the mounted file system at DIR.
bench_files=${BENCH_SMALL_FILES:-20000}
fill_mixed() {
  python3 - "$1" "$bench_files" <<'EOF'
import os, random, sys
top, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(25)
os.makedirs(os.path.join(top, "large"), exist_ok=True)
for i in range(300):
    with open(os.path.join(top, "large", "file %03d.bin" % i), "wb") as f:
        f.write(os.urandom(5 << 20))
for d in range((files + 99) // 100):
    folder = os.path.join(top, "folder %03d" % d)
    os.makedirs(folder, exist_ok=True)
    for i in range(min(100, files - 100 * d)):
        with open(os.path.join(folder, "small %03d.dat" % i), "wb") as f:
            f.write(os.urandom(rng.randint(1024, 16384)))
EOF
}

# make_disk KIND OUT.img PART.img: a BENCH_DISK_GIB (4) GiB MBR disk with one partition of KIND (ntfs,
# fat32, raw) from sector 2048 to the end, holding the mix (raw: random data). PART.img gets the same
# partition alone for the peers (not for raw, which no peer takes).
make_disk() {
  local kind=$1 out=$2 part=$3 m=$bench_work/m
  local gib=${BENCH_DISK_GIB:-4} name=$kind
  [ "$bench_files" = 20000 ] || [ "$kind" = raw ] || name=$kind-$bench_files
  local sectors=$(((gib * 1024 - 1) * 2048))
  if [ -n "${BENCH_IMAGES:-}" ] && [ -f "$BENCH_IMAGES/$name.img" ] &&
     { [ "$kind" = raw ] || [ -f "$BENCH_IMAGES/$name-part.img" ]; }; then
    ln -sf "$BENCH_IMAGES/$name.img" "$out"
    [ "$kind" = raw ] || ln -sf "$BENCH_IMAGES/$name-part.img" "$part"
    return 0
  fi
  local type=7
  rm -f "$part"
  truncate -s $((sectors * 512)) "$part"
  mkdir -p "$m"
  case $kind in
    ntfs)
      mkfs.ntfs -F -Q -q -p 2048 -L BENCH "$part" >/dev/null 2>&1
      ntfs-3g "$part" "$m"
      bench_mounts+=("$m")
      fill_mixed "$m"
      umount "$m" ;;
    fat32)
      type=c
      mkfs.fat -F 32 -h 2048 -n BENCH "$part" >/dev/null
      fill_mixed "$m"
      MTOOLS_SKIP_CHECK=1 mcopy -s -i "$part" "$m"/* ::/
      rm -rf "$m" ;;
    raw)
      type=da ;;
  esac
  rm -f "$out"
  truncate -s "${gib}G" "$out"
  printf 'label: dos\nstart=2048, size=%d, type=%s\n' "$sectors" "$type" | sfdisk -q --no-reread "$out"
  if [ "$kind" = raw ]; then
    rm -f "$part"
    dd if=/dev/urandom of="$out" bs=1M seek=1 count=$((sectors / 2048)) conv=notrunc status=none
    printf '\x55\xaa' | dd of="$out" bs=1 seek=$((1048576 + 510)) conv=notrunc status=none
  else
    dd if="$part" of="$out" bs=1M seek=1 conv=notrunc,sparse status=none
  fi
  if [ -n "${BENCH_IMAGES:-}" ]; then
    mkdir -p "$BENCH_IMAGES"
    mv "$out" "$BENCH_IMAGES/$name.img" && ln -sf "$BENCH_IMAGES/$name.img" "$out"
    [ "$kind" = raw ] || { mv "$part" "$BENCH_IMAGES/$name-part.img" && ln -sf "$BENCH_IMAGES/$name-part.img" "$part"; }
  fi
}

# A target file of SIZE bytes at PATH: empty on a disk. In memory a target of that size is kept from
# the run before (the next run writes over it) and a new one is written with zeros before the timed
# run: on a virtual machine the host may give a page its memory only at its first write, and a page
# given back may be taken away again, which made a run that wrote two new targets up to three times
# slower than one that wrote one new target, with the program doing the same.
fresh() {
  if [ -n "$bench_in_memory" ]; then
    [ "$(stat -c %s "$1" 2>/dev/null)" = "$2" ] ||
      dd if=/dev/zero of="$1" bs=1M count="$2" iflag=count_bytes status=none
  else
    rm -f "$1"
    truncate -s "$2" "$1"
  fi
}

# Removes target files after their runs, on a disk (in memory they are kept for the next runs).
drop_targets() {
  [ -n "$bench_in_memory" ] || rm -f "$@"
}

# peak_memory SOURCE.img [harness options]: one clone per built architecture, printing the clone
# program's peak working set as it reports it (--report-memory).
peak_memory() {
  local source=$1 arch line
  shift
  for arch in x64 x86; do
    [ -f "$root/build/$arch/tools/diskclone/diskclone.exe" ] || continue
    fresh "$bench_work/mem.img" "$(stat -L -c %s "$source")"
    line=$(DISKCLONE_ARCH=$arch "$root/tools/diskclone.sh" "$source" "$bench_work/mem.img" "$@" --report-memory |
      grep '^Peak working set' || true)
    rm -f "$bench_work/mem.img"
    echo "$arch $*: ${line:-no figure} ($(( $(sed -E 's/[^0-9]*([0-9]+).*/\1/' <<<"${line:-0}") / 1048576 )) MiB)"
  done
}

# The reads of a contender's source, counted in one untimed run apart from the timed ones (a trace
# slows a run down): "requests N seeks N MiB N" and, with BENCH_SPIN, " model S s", what those reads
# take on the spinning disk (bench/requests.py). A seek is a read that does not start where the one
# before it ended.
bench_spin=${BENCH_SPIN-10 120M}
# ours_reads TARGET SIZE DISKCLONE_ARGS...: the harness's reads, from the emulator's trace.
ours_reads() {
  local target=$1 size=$2
  shift 2
  fresh "$target" "$size"
  DISKCLONE_TRACE=$bench_work/trace.txt "$root/tools/diskclone.sh" "$@" >"$bench_work/last.log" 2>&1 ||
    { echo "bench: failed: $*" >&2; cat "$bench_work/last.log" >&2; return 1; }
  drop_targets "$target"
  # shellcheck disable=SC2086
  python3 "$root/tools/bench/requests.py" trace "$bench_work/trace.txt" $bench_spin
  rm -f "$bench_work/trace.txt"
}
# peer_reads SOURCE TARGET SIZE CMD...: a peer's reads of SOURCE, from strace.
peer_reads() {
  local source=$1 target=$2 size=$3
  shift 3
  fresh "$target" "$size"
  strace -f -e trace=%file,read,pread64,lseek,close -o "$bench_work/strace.txt" "$@" >/dev/null 2>&1 ||
    { echo "bench: failed: $*" >&2; return 1; }
  drop_targets "$target"
  # shellcheck disable=SC2086
  python3 "$root/tools/bench/requests.py" strace "$bench_work/strace.txt" "$source" $bench_spin
  rm -f "$bench_work/strace.txt"
}
# field NAME LINE: the number after NAME in a line of ours_reads or peer_reads.
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }

# same_images LABEL IMAGE IMAGE...: whether every image is byte for byte the first.
same_images() {
  local label=$1 first=$2 other
  shift 2
  for other in "$@"; do
    if ! cmp -s "$first" "$other"; then
      echo "$label: DIFFERENT ($(cmp "$first" "$other" 2>&1 | head -n 1))"
      return 0
    fi
  done
  echo "$label: the same bytes ($(du -h --apparent-size "$first" | cut -f1) image)"
}
