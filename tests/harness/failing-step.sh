#!/usr/bin/env bash
# A script of the test command whose step fails ends saying which step (tools/lib/errtrap.sh), and the
# test command's summary line for that test shows it (tools/lib/failure-lines.sh): a window script
# whose probe found no window (an empty read), a wait that ran out, and a program that failed, each
# run by ctest as a test of a small project of its own.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Each case: a script, and what the summary line must name.
mkdir -p "$work/project"
cat >"$work/project/empty-read.sh" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
. "$root/tools/lib/errtrap.sh"
place() { printf ''; }
echo "looking for the window"
read -r x y < <(place)
echo "not reached"
SCRIPT
cat >"$work/project/wait.sh" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
. "$root/tools/lib/errtrap.sh"
wait_for_box() { local n; for n in 1 2 3; do [ -e "$work/box" ] && return 0; done; return 1; }
wait_for_box
SCRIPT
cat >"$work/project/program.sh" <<SCRIPT
#!/usr/bin/env bash
set -euo pipefail
. "$root/tools/lib/errtrap.sh"
start() { bash -c 'echo "error: the disk is gone" >&2; exit 3'; }
start
SCRIPT
chmod +x "$work/project/"*.sh
{
  for case in empty-read wait program; do echo "add_test($case \"$work/project/$case.sh\")"; done
} >"$work/project/CTestTestfile.cmake"
ctest --test-dir "$work/project" --output-on-failure >"$work/ctest.log" 2>&1 && fail "the failing steps passed"

. "$root/tools/lib/failure-lines.sh"
check() {  # check CASE TEXT...: the summary line of CASE holds every TEXT
  local line text
  line=$(failure_lines "$1" "$work/ctest.log")
  for text in "${@:2}"; do
    grep -qF -- "$text" <<<"$line" || fail "$1: the summary line '$line' does not name '$text'"
  done
  echo "$1: $line"
}
check empty-read "empty-read.sh:6" "read -r x y < <(place)" "exit 1"
check wait "wait.sh:5" "wait_for_box" "exit 1"
check program "program.sh:4 in start" "exit 3" "error: the disk is gone"
