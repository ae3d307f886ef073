# Sourced by every script that starts Wine: decides once which loader starts Windows programs.
# Debian's `wine` always starts the 32-bit loader once wine32 is installed, and some kernels refuse
# i386 programs; there Wine must be started through its 64-bit loader, and 32-bit programs cannot run.
# ZERK_HOST32 (yes or no) carries the answer to the scripts and tests started from here;
# ZERK_HOST32_WHY says why not.
if [ -z "${ZERK_HOST32:-}" ]; then
  if [ ! -x /usr/lib/wine/wine ]; then
    ZERK_HOST32=no ZERK_HOST32_WHY="the 32-bit Wine loader is not installed"
  else
    zerk_out=$(/usr/lib/wine/wine --version 2>&1) || true
    case $zerk_out in
      wine-*) ZERK_HOST32=yes ZERK_HOST32_WHY= ;;
      *) ZERK_HOST32=no ZERK_HOST32_WHY="this host does not run 32-bit programs (${zerk_out:-no answer})" ;;
    esac
  fi
  unset zerk_out
fi
ZERK_HOST32_WHY=${ZERK_HOST32_WHY:-}
export ZERK_HOST32 ZERK_HOST32_WHY
# ZERK_WINE is the command that stands for `wine`.
if [ "$ZERK_HOST32" = yes ]; then
  ZERK_WINE=wine
else
  export WINELOADER=/usr/lib/wine/wine64
  ZERK_WINE=$WINELOADER
fi
