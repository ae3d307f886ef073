#!/usr/bin/env bash
# Makes a fresh sandboxed Wine prefix in the folder WINEPREFIX names and starts a persistent
# wineserver for it. HOME must point into the same temporary folder. The tests run as root,
# so the prefix reaches nothing of the host: no Z: drive, no links to the host's folders.
set -euo pipefail
. "$(dirname "$0")/../../tools/lib/errtrap.sh"

: "${WINEPREFIX:?set WINEPREFIX to a folder inside a temporary directory}"
: "${HOME:?}"
: "${ZERK_ROOT:?set ZERK_ROOT to the project folder}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
[ "${ZERK_WINE_GRAPHICS:-null}" = null ] && unset DISPLAY
. "$ZERK_ROOT/tools/lib/wine-env.sh"

mkdir -p "$HOME" "$WINEPREFIX"
"$ZERK_WINE" wineboot -i >/dev/null 2>&1
wineserver -w

# No path from the prefix to the host's file system but the project folder (P:, where the
# programs and fixtures are) and the temporary folder of this run (T:).
rm -f "$WINEPREFIX/dosdevices/z:"
ln -sfn "$ZERK_ROOT" "$WINEPREFIX/dosdevices/p:"
ln -sfn "$(dirname "$WINEPREFIX")" "$WINEPREFIX/dosdevices/t:"
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then
    rm -f "$link"
    mkdir -p "$link"
  fi
done

# Window-less tests use the null graphics driver; a prefix for window tests (ZERK_WINE_GRAPHICS=x11)
# keeps Wine's X11 driver and draws on DISPLAY. Arial is drawn with its metric twin Liberation Sans and
# "MS UI Gothic" with a CJK font; Arial links to that CJK font, so that text in every CJK character set
# has glyphs. The settings go in through one batch file, so one Wine start for all (a start costs
# seconds of processor, and a client that starts just as the last one's server shuts down has been
# seen killed).
settings() {  # one `reg add` a line, each followed by its check, in the batch file's CRLF lines
  local line
  printf '@echo off\r\n'
  for line in "$@"; do printf 'reg add %s /f\r\nif errorlevel 1 exit /b 1\r\n' "$line"; done
}
graphics=()
[ "${ZERK_WINE_GRAPHICS:-null}" != null ] || graphics=('"HKCU\Software\Wine\Drivers" /v Graphics /t REG_SZ /d null')
settings "${graphics[@]}" \
  '"HKCU\Software\Wine\Fonts\Replacements" /v Arial /t REG_SZ /d "Liberation Sans"' \
  '"HKCU\Software\Wine\Fonts\Replacements" /v "MS UI Gothic" /t REG_SZ /d "WenQuanYi Micro Hei"' \
  '"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink" /v Arial /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei"' \
  >"$WINEPREFIX/drive_c/zerk-settings.bat"
"$ZERK_WINE" cmd /c 'C:\zerk-settings.bat' >/dev/null 2>&1
rm -f "$WINEPREFIX/drive_c/zerk-settings.bat"
wineserver -w
touch "$WINEPREFIX/.zerk-sandbox"

# Start the server and Wine's own services detached, so that they do not inherit the pipes of
# whoever runs the tests (ctest would otherwise wait for them). ZERK_PREFIX_NO_SERVER=1 leaves the
# prefix with no server running (its files as they stay), to be copied.
[ -z "${ZERK_PREFIX_NO_SERVER:-}" ] || exit 0
wineserver -p </dev/null >/dev/null 2>&1
"$ZERK_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
