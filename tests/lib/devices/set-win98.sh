#!/bin/sh
# Makes Wine report Windows 98 to one program (by its file name) in the test prefix, and load the
# ASPI stand-in beside it rather than Wine's own wnaspi32.
set -eu
: "${WINEPREFIX:?run under tools/test.sh}"
. "$(dirname "$0")/../../../tools/lib/wine-env.sh"
key="HKCU\\Software\\Wine\\AppDefaults\\$1"
"$ZERK_WINE" reg add "$key" /v Version /t REG_SZ /d win98 /f >/dev/null 2>&1
"$ZERK_WINE" reg add "$key\\DllOverrides" /v wnaspi32 /t REG_SZ /d native /f >/dev/null 2>&1
