#!/usr/bin/env bash
# The test command: installs what is missing, builds x64 and x86, runs every test of both under
# Wine in a fresh sandbox prefix, runs the byte-level code natively under the sanitizers
# (tests/native), checks the shipped binaries' imports, and ends with one line
# "N passed, N failed" for all runs together (", N skipped" when the x86 tests cannot run here).
# Arguments go to ctest (tools/test.sh -R Pipe). ZERK_TEST_NO32=1 runs as if this host could not run
# 32-bit programs. While working on one thing: ZERK_TEST_ARCHS="x64" (any of x64 x86 native) builds
# and runs only those, ZERK_TEST_JOBS=N runs N jobs instead of two more than there are cores.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# phase NAME: the time since the last phase ended goes to NAME, in the summary's line of phases.
phases=()
phase_start=$SECONDS
phase() {
  phases+=("$1 $((SECONDS - phase_start)) s")
  phase_start=$SECONDS
}

tools/deps.sh || { echo "test: installing the packages failed" >&2; exit 1; }
phase packages

# Whether this host runs 32-bit programs is found out once, here; every script started below
# inherits the answer (tools/lib/wine-env.sh).
unset ZERK_HOST32 ZERK_HOST32_WHY
if [ -n "${ZERK_TEST_NO32:-}" ]; then
  export ZERK_HOST32=no ZERK_HOST32_WHY="ZERK_TEST_NO32 is set"
fi
. tools/lib/wine-env.sh

# The builds run a job a core; ctest two more: the window tests, one a display, wait much of their time.
build_jobs=$(nproc)
jobs=${ZERK_TEST_JOBS:-$((build_jobs + 2))}
archs=" ${ZERK_TEST_ARCHS:-x64 x86 native} "
# Each tree carries the other architecture's Shadowkeep: when both are built, each takes it from the
# other tree instead of compiling it in a sub-build of its own, so both are configured first.
other_tree() {
  [[ $archs == *" x64 "* && $archs == *" x86 "* ]] || return 0
  if [ "$1" = x64 ]; then echo "-DZERK_OTHER_TREE=$root/build/x86"; else echo "-DZERK_OTHER_TREE=$root/build/x64"; fi
}
for arch in x64 x86; do
  [[ $archs == *" $arch "* ]] || continue
  if [ ! -f "build/$arch/build.ninja" ]; then
    cmake --preset "$arch" $(other_tree "$arch") >/dev/null || { echo "test: configuring $arch failed" >&2; exit 1; }
  fi
done
build_tree() {
  case $1 in
    x64|x86)
      # A host that cannot run 32-bit programs builds of the x86 tree what ships, for the import
      # check: its tests could not run (they are counted as skipped).
      if [ "$1" = x86 ] && [ "$ZERK_HOST32" != yes ]; then
        cmake --build --preset x86 -j "$build_jobs" --target shipped
      else
        cmake --build --preset "$1" -j "$build_jobs"
      fi ;;
    native)
      # The byte-level code, natively under the sanitizers (tests/native).
      if [ ! -f build/native/build.ninja ]; then
        cmake -S tests/native -B build/native -G Ninja >/dev/null || return 1
      fi
      cmake --build build/native -j "$build_jobs" ;;
  esac
}
# The first tree is built before its tests run; the others are built while those run, at the lowest
# priority (the window tests leave the processor idle much of the time), and waited for before
# anything needs them.
first=
later=()
for arch in x64 x86 native; do
  [[ $archs == *" $arch "* ]] || continue
  if [ -z "$first" ]; then
    first=$arch
    build_tree "$arch" || { echo "test: building $arch failed" >&2; exit 1; }
    phase "building $arch"
  else
    later+=("$arch")
  fi
done
later_pid=
if [ ${#later[@]} -gt 0 ]; then
  later_log=$root/build/later-builds.log
  mkdir -p build
  : >"$later_log"
  # A process group of its own, so that an ended run stops it (later_stop).
  set -m
  (
    renice -n 19 -p $BASHPID >/dev/null
    ionice -c 2 -n 7 -p $BASHPID 2>/dev/null
    for arch in "${later[@]}"; do
      build_tree "$arch" >>"$later_log" 2>&1 || { echo "test: building $arch failed" >>"$later_log"; exit 1; }
    done
  ) </dev/null &
  later_pid=$!
  set +m
fi
later_stop() { [ -z "$later_pid" ] || kill -- -"$later_pid" 2>/dev/null || true; }
trap later_stop EXIT
# later_built: waits for the trees built while the first one's tests ran; ends the run if one failed.
later_built() {
  [ -n "$later_pid" ] || return 0
  echo "== building ${later[*]} (begun while the $first tests ran)"
  if ! wait "$later_pid"; then
    cat "$later_log"
    echo "test: building ${later[*]} failed" >&2
    exit 1
  fi
  grep -v '^\[[0-9]*/[0-9]*\] ' "$later_log" | head -n 50
  later_pid=
  phase "waiting for ${later[*]}"
}

work=$(mktemp -d /tmp/zerk-test.XXXXXX)
# Every temporary folder of the run (fixture builders' mount points among them) lies in the work
# folder, so that the clean-up finds whatever a killed test left mounted there.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
# Debian's python3, the one tools/deps.sh installs packages for, before a version manager's shim: a
# shim runs shell scripts at every call (seconds each on a busy machine), and the fixture builders call
# python3 for each file they make.
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$work/bin"
  ln -s /usr/bin/python3 "$work/bin/python3"
  export PATH=$work/bin:$PATH
fi
# Which programs are 32-bit, kept for the Wine runner (tools/lib/wine-run.sh).
export ZERK_PE_CACHE=$work/pe-cache
export ZERK_ROOT=$root HOME=$work/home WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# Window tests draw on Xvfb displays, each with a prefix of its own (tests/framework/gui): a test
# takes one display for its run (ctest's resource "gui", one slot each), so that several run side by
# side, each with its own mouse. ZERK_GUI_SLOTS sets how many (3).
gui_slots=${ZERK_GUI_SLOTS:-3}
ZERK_GUI_DISPLAYS=
xvfb_pids=()
resources=$work/resources.json
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"gui": ['
  for ((slot = 0; slot < gui_slots; slot++)); do
    read -r display pid < <(tools/lib/xvfb.sh start) || {
      echo "test: starting Xvfb failed" >&2
      # Before the clean-up is set: the servers started so far and the work folder go here.
      for pid in "${xvfb_pids[@]}"; do tools/lib/xvfb.sh stop "$pid"; done
      rm -rf "$work"
      exit 1
    }
    ZERK_GUI_DISPLAYS+="${ZERK_GUI_DISPLAYS:+ }$display"
    xvfb_pids+=("$pid")
    printf '%s{"id": "%d", "slots": 1}' "$([ "$slot" -eq 0 ] || echo ', ')" "$slot"
  done
  printf ']}]}\n'
} >"$resources"
export ZERK_GUI_DISPLAYS
# tools/baycopy.sh runs side by side in up to this many prefixes: the run's own and copies of it
# (bay-prefix-N, made below; the first run that takes one starts its server, the clean-up ends it).
export ZERK_BAYCOPY_PREFIXES=${ZERK_BAYCOPY_PREFIXES:-3}
cleanup() {
  later_stop
  wineserver -k 2>/dev/null || true
  for prefix in "$work"/gui-prefix-* "$work"/bay-prefix-*; do
    [ ! -d "$prefix" ] || WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  for pid in "${xvfb_pids[@]}"; do tools/lib/xvfb.sh stop "$pid"; done
  # FUSE mounts that a test left behind (tools/lib/fusevolume.sh mount) go before their folder does,
  # and so does anything a killed test or fixture builder left mounted or attached in the work folder.
  for volumes in "$work"/volumes*; do
    [ ! -d "$volumes" ] || tools/lib/fusevolume.sh remove-all "$volumes" 2>/dev/null
  done
  tools/lib/release-mounts.sh "$work"
  rm -rf "$work"
}
trap cleanup EXIT
# The run's prefix, and the window tests' and tools/baycopy.sh's copies of it (their servers start
# later: tests/framework/gui/gui-prefix.sh, baycopy.sh), made before its server starts.
ZERK_PREFIX_NO_SERVER=1 tools/lib/wine-prefix.sh || { echo "test: making the Wine prefix failed" >&2; exit 1; }
for ((slot = 0; slot < gui_slots; slot++)); do
  tools/lib/prefix-copy.sh "$WINEPREFIX" "$work/gui-prefix-$slot" --x11 ||
    { echo "test: copying the Wine prefix failed" >&2; exit 1; }
done
for ((slot = 1; slot < ZERK_BAYCOPY_PREFIXES; slot++)); do
  tools/lib/prefix-copy.sh "$WINEPREFIX" "$work/bay-prefix-$slot" ||
    { echo "test: copying the Wine prefix failed" >&2; exit 1; }
done
wineserver -p </dev/null >/dev/null 2>&1
"$ZERK_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
# One Wine process holds the prefix's desktop for the whole run: without one, each program start
# (a GoogleTest case is one) brings the desktop process (explorer.exe /desktop) up anew and it ends
# a second after the program, which costs each start about a second of processor. The holder is a
# command prompt reading a FIFO that nobody writes; the clean-up's wineserver -k ends it.
mkfifo "$work/desktop-holder"
"$ZERK_WINE" cmd /k <>"$work/desktop-holder" >/dev/null 2>&1 &
phase "prefix and displays"

# A filtered run (arguments given) may select nothing in one architecture.
no_tests=error
[ $# -eq 0 ] || no_tests=ignore

# A failed test is not run again as a whole: a second run could pass a fault that the first one
# found. Four kinds of second run remain, each named in the summary: a Wine program whose start
# failed is started again by tools/lib/wine-run.sh (and only then), a disk image's FUSE daemon that
# ended before its mount appeared is started again by tools/lib/fusevolume.sh, a failed test that
# drew fresh seeds runs once more on the same seeds (tests/README.md, "Fresh seeds"), to decide, and
# a failed window test runs once more as it was.
export ZERK_START_RETRIES=$work/start-retries.log ZERK_MOUNT_RETRIES=$work/mount-retries.log
: >"$ZERK_START_RETRIES"
: >"$ZERK_MOUNT_RETRIES"

# The tests a build tree declares with add_test (not the discovered GoogleTest cases), counted
# along its subdirs() as ctest reads them.
plain_tests() {
  local dir=$1 n sub
  n=$(grep -c '^add_test(' "$dir/CTestTestfile.cmake" 2>/dev/null)
  for sub in $(sed -nE 's/^subdirs\("(.*)"\)$/\1/p' "$dir/CTestTestfile.cmake" 2>/dev/null); do
    n=$((n + $(plain_tests "$dir/$sub")))
  done
  echo "${n:-0}"
}

# failure_lines NAME LOG: what test NAME printed that says what failed, on one line.
. tools/lib/failure-lines.sh

passed=0
failed=0
skipped=0
status=0
notes=()
for arch in x64 x86 native; do
  [[ $archs == *" $arch "* ]] || continue
  if [ "$arch" = x86 ] && [ "$ZERK_HOST32" != yes ]; then
    # The x86 tests are the x64 ones (GoogleTest cases as discovered for x64) and the plain tests
    # that x86 declares; none of them can run here.
    x64_total=$(ctest --test-dir build/x64 -N "$@" 2>/dev/null | sed -nE 's/^Total Tests: ([0-9]+)/\1/p')
    count=$(( ${x64_total:-0} - $(plain_tests build/x64) + $(plain_tests build/x86) ))
    [ $# -eq 0 ] || count=${x64_total:-0}
    skipped=$((skipped + count))
    notes+=("x86 tests not run: $ZERK_HOST32_WHY; $count counted as skipped (their shipped programs built and import-checked)")
    continue
  fi
  [ "$arch" = "$first" ] || later_built
  echo "== tests $arch ($(date +%T))"
  if [ "$arch" != native ]; then
    # ctest lists a program's cases by running it under Wine as the run starts (PRE_TEST discovery),
    # and one listing that fails ends the whole run without a summary. The listings are made here
    # first and kept; one that fails (a Wine start that dies under load) is tried again.
    for try in 1 2 3; do
      if out=$(ctest --test-dir "build/$arch" -N 2>&1); then
        [ "$try" -eq 1 ] || notes+=("listing the $arch test cases took $try tries")
        break
      fi
      echo "test: listing the $arch test cases failed (try $try of 3):"
      grep -A12 'CMake Error' <<<"$out" || tail -n 15 <<<"$out"
    done
  fi
  log=$work/ctest-$arch.log
  # Tests that draw fresh seeds keep them here, under their ctest names, for the replay below.
  export ZERK_SEED_DIR=$work/seeds/$arch
  mkdir -p "$ZERK_SEED_DIR"
  ctest --test-dir "build/$arch" --no-tests=$no_tests --output-on-failure -j "$jobs" --timeout 600 \
    --resource-spec-file "$resources" "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  bad=0
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
  elif [ "$rc" -ne 0 ] || [ $# -eq 0 ]; then
    bad=1
  fi
  # The failed tests that kept fresh seeds run again, on those seeds: a fault that repeats fails the
  # run and its seeds go into the test's fixed list once fixed; one that does not repeat on the same
  # seeds passes, named in the summary. A failed window test (clicks timed against a paced bench,
  # which a loaded machine can miss) runs once more the same way, and is named too.
  mapfile -t failed_names < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' "$log")
  replay=()
  passed_again=" "
  for name in "${failed_names[@]}"; do
    if [ -f "$ZERK_SEED_DIR/$name" ] || [[ $name == *.Gui.* ]]; then replay+=("$name"); fi
  done
  if [ ${#replay[@]} -gt 0 ]; then
    echo "== tests $arch: the failed window tests, and those that drew fresh seeds on the same seeds, again"
    pattern=$(printf '%s\n' "${replay[@]}" | sed 's/[.+*?()|^${}]/\\&/g; s/\[/\\[/g; s/]/\\]/g' | paste -sd'|')
    ctest --test-dir "build/$arch" --output-on-failure -j "$jobs" --timeout 600 --resource-spec-file "$resources" \
      -R "^($pattern)\$" 2>&1 |
      tee "$work/replay-$arch.log"
    for name in "${replay[@]}"; do
      again=pass
      awk -v name="$name" '/Test +#[0-9]+: / && index($0, ": " name " ") && / Passed / { found = 1 }
                           END { exit !found }' "$work/replay-$arch.log" || again=fail
      if [ ! -f "$ZERK_SEED_DIR/$name" ]; then
        [ $again = pass ] &&
          notes+=("window test failed, then passed on a second run (see its first run): $name") ||
          notes+=("window test fails again on a second run: $name")
      else
        seeds=$(paste -sd' ' "$ZERK_SEED_DIR/$name" | cut -c1-300)
        [ $again = pass ] &&
          notes+=("failed, then passed on the same fresh seeds (a fault that does not repeat; see its first run): $name") ||
          notes+=("fails again on the same fresh seeds: $name (fresh seeds $seeds; its output names the failing ones)")
      fi
      if [ $again = pass ]; then
        passed_again+="$name "
        bad=$((bad - 1))
        passed=$((passed + 1))
      fi
    done
  fi
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
  # What each failed test printed, in short, for the summary (a CI log may keep only its end).
  for name in "${failed_names[@]}"; do
    [[ $passed_again == *" $name "* ]] || notes+=("failed: $name: $(failure_lines "$name" "$log")")
  done
  phase "tests $arch"
done

later_built
echo "== import check"
for arch in x64 x86; do
  [[ $archs == *" $arch "* ]] || continue
  if tools/build/check-imports.sh "@build/$arch/shipped.txt"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
done

for check in layers formats; do
  echo "== ${check%s} check"
  if python3 "tools/build/check-$check.py"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
done

phase checks
echo "== summary"
# Wine starts that failed before the program ran, started again (tools/lib/wine-run.sh).
retries=$(grep -c . "$ZERK_START_RETRIES")
if [ "$retries" -gt 0 ]; then
  notes+=("$retries program start(s) failed in Wine and were started again: $(cut -f1,2 "$ZERK_START_RETRIES" |
    sort | uniq -c | sed -E 's/^ *([0-9]+) (.*)/\2 x\1/' | paste -sd';' | sed 's/;/; /g')")
fi
# FUSE daemons that ended before mounting, started again (tools/lib/fusevolume.sh).
retries=$(grep -c . "$ZERK_MOUNT_RETRIES")
if [ "$retries" -gt 0 ]; then
  notes+=("$retries disk image mount(s) failed and were tried again: $(paste -sd';' "$ZERK_MOUNT_RETRIES" |
    sed 's/;/; /g; s/\t/: /g')")
fi
for note in "${notes[@]}"; do
  echo "$note"
done
echo "times: $(printf '%s, ' "${phases[@]}")in all $SECONDS s"
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
exit $status
