#!/usr/bin/env bash
# tools/lib/prefix-copy.sh SOURCE DEST [--x11]: DEST, a copy of the sandbox prefix SOURCE that no
# wineserver runs for (wine-prefix.sh with ZERK_PREFIX_NO_SERVER=1), made in seconds where a new
# prefix costs a minute of processor: Wine's programs and libraries as hard links, every other file a
# copy of its own. A program or library of a prefix is therefore shared with SOURCE and its other
# copies: whoever puts another in its place makes a new file (cp --remove-destination), never
# rewrites it. --x11: the copy draws with Wine's X11 driver (SOURCE's
# null graphics driver setting dropped). Starts no server.
set -euo pipefail
. "$(dirname "$0")/errtrap.sh"
src=${1:?usage: prefix-copy.sh SOURCE DEST [--x11]}
dst=${2:?usage: prefix-copy.sh SOURCE DEST [--x11]}
[ -f "$src/.zerk-sandbox" ] || { echo "prefix-copy: $src is not a sandbox prefix" >&2; exit 1; }
rm -rf "$dst" "$dst.part"
mkdir -p "$dst.part"
# The copies first: a hard link removed after tar has read its file would change that file under it.
(cd "$src" && find . -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|tlb\|nls\|ax\|com\|ds\|vxd\|msstyles\)' -print0 |
  tar -c --null -T - -f -) | tar -x -C "$dst.part" -f -
cp -a -l -n "$src/." "$dst.part/"
if [ "${3:-}" = --x11 ]; then
  # The value sits in its key's section of user.reg: [Software\\Wine\\Drivers], a time line, the values.
  awk '/^\[/ { drivers = ($0 ~ /^\[Software\\\\Wine\\\\Drivers\]/) }
       !(drivers && $0 == "\"Graphics\"=\"null\"") { print }' "$dst.part/user.reg" >"$dst.part/user.reg.new"
  mv "$dst.part/user.reg.new" "$dst.part/user.reg"
fi
mv "$dst.part" "$dst"
