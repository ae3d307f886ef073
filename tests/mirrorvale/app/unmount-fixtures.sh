#!/usr/bin/env bash
# Ends the FUSE mounts of make-fixtures.sh.
root=$(cd "$(dirname "$0")/../../.." && pwd)
"$root/tools/fusevolume.sh" unmount q
"$root/tools/fusevolume.sh" unmount r
