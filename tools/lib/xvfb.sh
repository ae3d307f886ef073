#!/usr/bin/env bash
# tools/lib/xvfb.sh start  -> starts Xvfb on a free display and prints "DISPLAY PID" (":5 12345")
# tools/lib/xvfb.sh stop PID
set -euo pipefail
. "$(dirname "$0")/../../tools/lib/errtrap.sh"

case "${1:-}" in
  start)
    fifo=$(mktemp -u)
    log=$(mktemp)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >"$log" 2>&1 &
    pid=$!
    # The display is told once the server is ready; on a machine shared with other test runs, builds and
    # clones, servers that had taken a display did not tell it within 20 s. A server that ends first
    # ends the wait. One still starting may not take SIGTERM yet, so it is killed outright.
    wait_s=${ZERK_XVFB_WAIT:-120}
    if read -r -t "$wait_s" display <"$fifo"; then
      rm -f "$fifo" "$log"
      echo ":$display $pid"
    else
      # read says above 128 when its time ran out, else the server closed the fifo: it ended.
      status=$?
      why="Xvfb ended"
      [ "$status" -le 128 ] || why="no display within ${wait_s} s"
      { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true
      echo "xvfb: $why; it said: $(tail -n 5 "$log" | tr '\n' ' ')" >&2
      rm -f "$fifo" "$log"
      exit 1
    fi
    ;;
  stop)
    kill "${2:?usage: xvfb.sh stop PID}" 2>/dev/null || true
    ;;
  *)
    echo "usage: xvfb.sh start | stop PID" >&2
    exit 2
    ;;
esac
