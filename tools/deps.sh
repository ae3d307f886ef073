#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; does nothing when all are there.
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"

packages=(locales cmake ninja-build g++ zlib1g-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest
          wine wine64 wine32:i386 xvfb xdotool imagemagick python3-pil fonts-liberation fonts-wqy-microhei
          dosfstools mtools ntfs-3g exfatprogs exfat-fuse fusefat fdisk gdisk sleuthkit attr procps)

# Wine takes the system language of a program from the host locale it starts in; the language
# tests run programs under these (ja_JP: the FAT short names of OEM code page 932).
locales=(zh_TW zh_HK fr_FR de_DE ja_JP)

ensure_locales() {
  local have
  have=$(locale -a 2>/dev/null)
  for l in "${locales[@]}"; do
    grep -qix "$l.utf-\?8" <<<"$have" && continue
    echo "deps: generating locale $l.UTF-8"
    ${sudo:-} localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if [ ${#missing[@]} -eq 0 ]; then
  ensure_locales
  exit 0
fi

echo "deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -x i386 >/dev/null; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_locales
