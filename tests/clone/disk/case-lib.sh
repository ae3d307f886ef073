# Sourced first by the end-to-end clone scripts, whose arguments are CASE DISKS_DIR DISKCLONE_EXE:
# strict mode with failing steps named (errtrap), the case and its disks, the harness to run, a work
# folder beside the run's prefix (gone on exit, named after case_work) and fail.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../../tools/lib/errtrap.sh"
case_name=$1
disks=$2
export DISKCLONE_EXE=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
base=${WINEPREFIX:+$(dirname "$WINEPREFIX")}
work=$(mktemp -d "${base:-/tmp}/${case_work:-clonecase}.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

fail() {
  echo "FAIL: $case_name: $*" >&2
  exit 1
}
