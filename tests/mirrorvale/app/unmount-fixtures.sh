#!/usr/bin/env bash
# Ends the FUSE mounts of make-fixtures.sh.
root=$(cd "$(dirname "$0")/../../.." && pwd)
"$root/tools/lib/fusevolume.sh" unmount q
"$root/tools/lib/fusevolume.sh" unmount r
