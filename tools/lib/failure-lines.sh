# Sourced by tools/test.sh (and its harness test): failure_lines NAME LOG prints, on one line, the
# lines of test NAME's output in a ctest log that say what failed (else its last lines).
failure_lines() {
  local out
  out=$(awk -v name="$1" '
    /Test +#[0-9]+: / && index($0, ": " name " ") { on = 1; next }
    on && (/^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#/ || /^[0-9]+% tests passed/) { on = 0 }
    on && NF { print }' "$2")
  { grep -E 'FAIL|Failure|[Ee]rror|[Ee]xpected|Which is|Timeout' <<<"$out" || tail -n 5 <<<"$out"; } | head -n 8 |
    cut -c1-300 | paste -sd'|' | sed 's/|/ | /g'
}
