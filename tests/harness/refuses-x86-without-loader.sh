#!/usr/bin/env bash
# Without the 32-bit loader Wine would run a 32-bit program as a no-op that exits 0;
# the runner must fail loudly instead.
runner=$1 exe=$2
out=$(ZERK_WINE_LOADER32=/nonexistent/wine "$runner" "$exe" 2>&1)
rc=$?
if [ $rc -eq 0 ]; then
  echo "runner exited 0 without a 32-bit loader"
  exit 1
fi
if ! grep -q '32-bit Wine loader is missing' <<<"$out"; then
  echo "unexpected message: $out"
  exit 1
fi
echo "refused with $rc: $out"
