#!/usr/bin/env bash
# tools/lib/langtable.sh SOURCE.txt TABLE.u16
# Turns a language table kept as UTF-8 text ("id<TAB>text" per line) into the form the programs
# carry as a BINRES resource: UTF-16LE with a byte-order mark and CR LF line ends.
set -euo pipefail
src=${1:?source}
out=${2:?target}
mkdir -p "$(dirname "$out")"
{
  printf '\xff\xfe'
  sed -e 's/\r$//' -e 's/$/\r/' "$src" | iconv -f UTF-8 -t UTF-16LE
} >"$out.tmp"
mv "$out.tmp" "$out"
