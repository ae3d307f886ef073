#!/usr/bin/env bash
# Forwards to tools/fusevolume.sh (mount, unmount), which took this script's place; kept only for
# callers on branches that still name it.
exec "$(dirname "$0")/fusevolume.sh" "$@"
