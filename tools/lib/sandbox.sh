# Sourced by the scripts that run a program of ours under Wine outside the test command (diskclone.sh,
# metadata-extract.sh, the benchmarks): a sandbox prefix and a work folder beside it that the
# prefix sees as T:. Needs `root` set to the project folder.

# sandbox_enter NAME: inside a test run (WINEPREFIX names a sandbox) a fresh folder beside it; else a
# fresh prefix of our own in /tmp, made once (about 20 s). Sets `work`; sandbox_leave undoes both.
sandbox_enter() {
  sandbox_own=
  if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/.zerk-sandbox" ]; then
    work=$(mktemp -d "$(dirname "$WINEPREFIX")/$1.XXXXXX")
  else
    sandbox_own=$(mktemp -d "/tmp/$1.XXXXXX")
    sandbox_make_prefix "$sandbox_own" || { echo "$1: making the Wine prefix failed" >&2; return 2; }
    work=$(mktemp -d "$sandbox_own/$1.XXXXXX")
  fi
}

sandbox_leave() {
  rm -rf "$work"
  if [ -n "${sandbox_own:-}" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$sandbox_own"
  fi
}

# sandbox_make_prefix DIR: a sandbox prefix DIR/prefix with HOME in DIR/home, exported for what follows.
sandbox_make_prefix() {
  export ZERK_ROOT=$root HOME=$1/home WINEPREFIX=$1/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  "$root/tools/lib/wine-prefix.sh" >/dev/null 2>&1
}
