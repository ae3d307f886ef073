# Sourced: nap SECONDS, a pause that starts no process (`sleep` does, and every process started costs
# tens of milliseconds of processor on some of our machines: a loop that polls with sleep 0.02 takes
# a core). It is a read that times out on a FIFO that nobody writes, opened on first use and unlinked.
zerk_nap_fd=
nap() {
  if [ -z "$zerk_nap_fd" ]; then
    local fifo
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/nap.XXXXXX")
    mkfifo "$fifo" && exec {zerk_nap_fd}<>"$fifo"
    rm -f "$fifo"
    [ -n "$zerk_nap_fd" ] || { sleep "$1"; return 0; }
  fi
  read -r -t "$1" -u "$zerk_nap_fd" _ || true
}
