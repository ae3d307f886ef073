#!/usr/bin/env bash
# tools/lib/xvfb.sh start  -> starts Xvfb on a free display and prints "DISPLAY PID" (":5 12345")
# tools/lib/xvfb.sh stop PID
set -euo pipefail
. "$(dirname "$0")/../../tools/lib/errtrap.sh"

case "${1:-}" in
  start)
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    pid=$!
    read -r -t 20 display <"$fifo" || { kill "$pid" 2>/dev/null; rm -f "$fifo"; echo "xvfb: no display" >&2; exit 1; }
    rm -f "$fifo"
    echo ":$display $pid"
    ;;
  stop)
    kill "${2:?usage: xvfb.sh stop PID}" 2>/dev/null || true
    ;;
  *)
    echo "usage: xvfb.sh start | stop PID" >&2
    exit 2
    ;;
esac
