# Sourced by the scripts of the test command, after `set -euo pipefail`: a command that fails and so
# ends the script (a read of an empty answer, a wait that ran out, a program that failed) says which
# script, line and function, its exit code and the command, on a line that starts with FAIL: so that
# the test command's summary shows it. A failure the script meets on purpose (a condition, `|| ...`)
# says nothing, nor does one inside a command substitution (the command that takes its result does).
set -E
trap 'zerk_failed_step "$?" "$LINENO" "$BASH_COMMAND"' ERR
# zerk_failed_step CODE LINE COMMAND [FRAME]: FRAME 2 from a script's own ERR trap function.
zerk_failed_step() {
  [[ $- == *e* ]] || return 0
  # A job of the script's that its clean-up killed says nothing.
  [ "$BASHPID" = "$$" ] || { [ "$1" != 137 ] && [ "$1" != 143 ]; } || return 0
  local frame=${4:-1} lines text
  local where=${BASH_SOURCE[frame]##*/}:$2 fn=${FUNCNAME[frame]:-main}
  [ "$fn" = main ] || where+=" in $fn"
  # The line as it stands in the script (the command may be a function's last one: "return 1").
  if [ -r "${BASH_SOURCE[frame]}" ] && mapfile -t lines <"${BASH_SOURCE[frame]}" 2>/dev/null; then
    text=${lines[$2 - 1]:-}
    text=${text#"${text%%[![:space:]]*}"}
    [ -z "$text" ] || [ "$text" = "$3" ] || where+=" ($text)"
  fi
  printf 'FAIL: %s: the step at %s ended with exit %s: %s\n' "${0##*/}" "$where" "$1" "$3" >&2
}
