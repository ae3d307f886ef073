#!/usr/bin/env bash
# png-sanitized.sh OUTDIR: builds the PNG decoder, libpng and its tests natively with the address
# and undefined-behaviour sanitizers, and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:?usage: png-sanitized.sh OUTDIR}
mkdir -p "$out/obj"
gtest=/usr/src/googletest/googletest
flags=(-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
cp "$root/third_party/libpng/pnglibconf.h.prebuilt" "$out/pnglibconf.h"
objects=()
compile() {  # compile SOURCE COMPILER FLAGS...
  local src=$1 cc=$2
  shift 2
  local obj=$out/obj/$(basename "$src").o
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    "$cc" "${flags[@]}" "$@" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
}
for c in "$root"/third_party/libpng/png*.c; do
  compile "$c" gcc -w -I"$out" -DPNG_ARM_NEON_OPT=0
done
common=(-std=c++17 -I"$root" -I"$root/third_party/libpng" -I"$out" -I"$gtest/include" -I"$gtest")
compile "$gtest/src/gtest-all.cc" g++ "${common[@]}" -w
compile "$gtest/src/gtest_main.cc" g++ "${common[@]}" -w
compile "$root/framework/pngdecode.cpp" g++ "${common[@]}" -Wall -Wextra
compile "$root/tests/framework/png_test.cpp" g++ "${common[@]}" -Wall -Wextra
g++ "${flags[@]}" "${objects[@]}" -lz -lpthread -o "$out/png_test"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$out/png_test"
