#!/usr/bin/env bash
# Ends the FUSE mounts of make-fixtures.sh.
root=$(cd "$(dirname "$0")/../../.." && pwd)
"$root/tools/mount-volume.sh" unmount q
"$root/tools/mount-volume.sh" unmount r
