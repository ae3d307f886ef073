#!/bin/sh
# Makes Wine report Windows 98 to one program (by its file name) in the test prefix.
set -eu
: "${WINEPREFIX:?run under tools/test.sh}"
wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$1" /v Version /t REG_SZ /d win98 /f >/dev/null 2>&1
