#!/usr/bin/env bash
# The window helpers (tests/support/gui-lib.sh) under set -e and pipefail, as the window scripts and
# screenshots.sh run them, on a stand-in probe with a long answer: the helpers read the first match,
# and a script's own reader that stops early (head, awk's exit) must not end the probe with SIGPIPE,
# which pipefail would turn into the script's end (141).
set -euo pipefail
lib=$(cd "$(dirname "$0")/../support" && pwd)/gui-lib.sh
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/tools/lib"
cp "$(dirname "$lib")/../../tools/lib/errtrap.sh" "$(dirname "$lib")/../../tools/lib/nap.sh" "$root/tools/lib/"
# The helpers source the probe's client and ask through uiprobe_request.
cat >"$root/tools/lib/uiprobe.sh" <<'PROBE'
uiprobe_request() {
  uiprobe_out=$(for i in $(seq 1 20000); do
    printf 'Control%d\tTButton\t%d\t20\t80\t24\t1\t1\tcaption %d\t-1\t-1\t0\n' "$i" "$i" "$i"
  done)
  uiprobe_rc=0
}
PROBE
. "$lib"
# The window named at each call (screenshots.sh, gui-dialogs.sh, gui-bayrunner.sh) ...
got=$(field TFormTest Control1 3)
[ "$got" = 1 ] || { echo "FAIL: field read '$got'"; exit 1; }
got=$(centre TFormTest Control2)
[ "$got" = "42 32" ] || { echo "FAIL: centre read '$got'"; exit 1; }
# ... and once for all (gui-mirrorvale.sh, gui-setup.sh, gui-test.sh).
gui_window=TFormTest
got=$(field Control2 9)
[ "$got" = "caption 2" ] || { echo "FAIL: field read '$got'"; exit 1; }
gui_tries=2 expect Control3 9 "caption 3"
# A script's own readers that stop at the first line or match.
got=$(probe | head -1)
[ "${got%%$'\t'*}" = Control1 ] || { echo "FAIL: head read '$got'"; exit 1; }
got=$(probe | awk -F'\t' '$1 == "Control5" { print $3; exit }')
[ "$got" = 5 ] || { echo "FAIL: awk read '$got'"; exit 1; }
echo "the helpers read the first match of a long probe answer"
