#!/usr/bin/env bash
# Installs with the install step in each language, with and without the desktop link, judges the
# result from the host side and through Wine's `reg query`, then runs the installed Uninstall.exe
# and checks that everything it lists is gone.
set -uo pipefail
driver=${1:?usage: install-uninstall.sh setup_install.exe}
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${WINEPREFIX:?run under tools/test.sh}"
. "$root/tools/lib/wine-env.sh"

drive_c=$WINEPREFIX/drive_c
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zerk Wipestead"
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zerk_Wipestead'
view=/reg:64
pe_offset=$(od -An -tu4 -j 60 -N4 "$driver" | tr -d ' ')
[ "$(od -An -tx2 -j $((pe_offset + 4)) -N2 "$driver" | tr -d ' ')" = 014c ] && view=/reg:32
bad=0
fail() { echo "FAIL: $*"; bad=$((bad + 1)); }
host_path() { local p=${1#C:\\}; printf '%s/%s' "$drive_c" "${p//\\//}"; }
reg_value() { "$ZERK_WINE" reg query "$key" /v "$1" "$view" 2>/dev/null | tr -d '\r' | sed -nE "s/^ +$1 +REG_[A-Z_]+ +//p"; }
desktop_link() { ls "$drive_c"/users/*/Desktop/Wipestead.lnk 2>/dev/null | grep -v /Public/; }

for case in "0 1" "1 1" "2 0"; do
  read -r language desktop <<<"$case"
  out=$("$root/tools/lib/wine-run.sh" "$driver" "$language" "$desktop" 2>&1 | tr -d '\r')
  rc=$?
  folder=$(sed -n 's/^folder //p' <<<"$out")
  [ $rc -eq 0 ] && grep -qx 'result 1' <<<"$out" || { fail "install $case: rc $rc: $out"; continue; }
  dir=$(host_path "$folder")
  for f in Wipestead.exe Uninstall.exe; do [ -s "$dir/$f" ] || fail "$case: no $f in $dir"; done
  got=$(od -An -tx1 "$dir/Setting.bin" | tr -d ' \n')
  [ "$got" = "3${language}0d0a300d0a300d0a" ] || fail "$case: Setting.bin is $got"

  size=$(( ($(stat -c %s "$dir/Wipestead.exe") + $(stat -c %s "$dir/Uninstall.exe")) >> 10 ))
  [ "$(reg_value EstimatedSize)" = "$(printf '0x%x' $size)" ] || fail "$case: EstimatedSize $(reg_value EstimatedSize), want $size"
  [ "$(reg_value UninstallString)" = "\"$folder\\Uninstall.exe\"" ] || fail "$case: UninstallString $(reg_value UninstallString)"
  [ "$(reg_value LangSet)" = "$language" ] || fail "$case: LangSet $(reg_value LangSet)"
  [ "$(reg_value DisplayIcon)" = "$folder\\Wipestead.exe" ] || fail "$case: DisplayIcon $(reg_value DisplayIcon)"

  for l in Wipestead.lnk Uninstall.lnk; do [ -s "$menu/$l" ] || fail "$case: no $l in the Programs menu"; done
  if [ "$desktop" = 1 ]; then
    [ -n "$(desktop_link)" ] || fail "$case: no desktop link"
  else
    [ -z "$(desktop_link)" ] || fail "$case: a desktop link although none was asked for"
  fi

  "$ZERK_WINE" "$folder\\Uninstall.exe" /quiet </dev/null >/dev/null 2>&1 || fail "$case: Uninstall.exe failed"
  # The copy in the temporary folder does the work once the original has ended.
  for _ in $(seq 100); do
    [ ! -e "$dir" ] && [ ! -e "$menu" ] && [ -z "$(desktop_link)" ] && [ -z "$(reg_value DisplayName)" ] && break
    sleep 0.3
  done
  [ ! -e "$dir" ] || fail "$case: $dir left behind: $(ls -A "$dir")"
  [ ! -e "$menu" ] || fail "$case: the Programs menu folder left behind"
  [ -z "$(desktop_link)" ] || fail "$case: the desktop link left behind"
  [ -z "$(reg_value DisplayName)" ] || fail "$case: the uninstall key left behind"
  echo "language $language, desktop link $desktop: installed in $folder and removed"
done
[ $bad -eq 0 ] || { echo "$bad problems"; exit 1; }
