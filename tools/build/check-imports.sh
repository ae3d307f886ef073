#!/usr/bin/env bash
# tools/build/check-imports.sh FILE...  (or a list file with @LIST)
# Fails when a shipped .exe or .dll imports a function that Windows XP SP3 does not export;
# such a program would not even load there. Functions newer than XP are looked up at run time.
set -euo pipefail
. "$(dirname "$0")/../../tools/lib/errtrap.sh"

deny=(
  GetTickCount64
  InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared ReleaseSRWLockExclusive
  ReleaseSRWLockShared TryAcquireSRWLockExclusive TryAcquireSRWLockShared
  InitializeConditionVariable SleepConditionVariableCS SleepConditionVariableSRW
  WakeConditionVariable WakeAllConditionVariable
  InitOnceExecuteOnce InitOnceInitialize InitOnceBeginInitialize InitOnceComplete
  CancelIoEx CancelSynchronousIo
  GetFinalPathNameByHandleW GetFinalPathNameByHandleA
  CreateSymbolicLinkW CreateSymbolicLinkA
  GetNamedPipeClientProcessId GetNamedPipeServerProcessId
  GetLocaleInfoEx LCIDToLocaleName LocaleNameToLCID GetUserDefaultLocaleName
  GetFileInformationByHandleEx SetFileInformationByHandle CreateEventExW CreateMutexExW
  QueryFullProcessImageNameW QueryFullProcessImageNameA
)

files=()
for arg in "$@"; do
  if [[ $arg == @* ]]; then
    while IFS= read -r line; do [ -n "$line" ] && files+=("$line"); done <"${arg#@}"
  else
    files+=("$arg")
  fi
done
if [ ${#files[@]} -eq 0 ]; then
  echo "check-imports: no files given" >&2
  exit 2
fi

objdump=x86_64-w64-mingw32-objdump
bad=0
for f in "${files[@]}"; do
  if [ ! -f "$f" ]; then
    echo "check-imports: $f: missing" >&2
    bad=1
    continue
  fi
  imports=$($objdump -p "$f" | awk '
    /^\tDLL Name:/ { dll = $3; next }
    dll != "" && /^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ { print dll, $NF; next }
    /^$/ { dll = "" }')
  for name in "${deny[@]}"; do
    hit=$(awk -v n="$name" '$2 == n { print $1 }' <<<"$imports" | head -n 1)
    if [ -n "$hit" ]; then
      echo "check-imports: $f imports $name from $hit, which Windows XP lacks" >&2
      bad=1
    fi
  done
done
[ $bad -eq 0 ] && echo "check-imports: ${#files[@]} file(s) load on Windows XP"
exit $bad
