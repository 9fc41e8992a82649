#!/usr/bin/env bash
# An X session of testing/x_session.sh leaves nothing running once it has
# ended: not the X server, the window manager, the session's bus nor what the
# bus started for the window manager.
#
#   x_session_ends_test.sh WM
#
# Every process the session starts inherits a mark this test puts in the
# environment; while the session runs, the test sees the window manager
# carry it (so the search is known to find the session's processes), and
# after the session no running process may carry it.
set -uo pipefail

wm="$1"
here=$(cd "$(dirname "$0")" && pwd)
mark="TRELWIN_X_SESSION_ENDS_TEST=$$-$RANDOM-$RANDOM"
export "${mark?}"

# The running processes that carry the mark, one "pid command" a line (the
# search runs without it).
marked() {
  local file pid key value
  for file in $(env -u TRELWIN_X_SESSION_ENDS_TEST grep -slzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    # An ended process not yet reaped no longer runs.
    while read -r key value _; do
      [[ "$key" == State: ]] || continue
      [[ "$value" != Z && "$value" != X ]] && echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      break
    done 2>/dev/null <"/proc/$pid/status"
  done
  return 0
}
export -f marked
export mark

during=$(mktemp "${TMPDIR:-/tmp}/trelwin-x-ends.XXXXXX")
trap 'rm -f "$during"' EXIT
# Inside the session: what carries the mark while it runs.
"$here/x_session.sh" "$wm" bash -c 'marked >"$1"' _ "$during"
rc=$?
((rc == 77)) && exit 77
((rc == 0)) || { echo "FAILED: the session itself failed ($rc)"; exit 1; }

echo "while the session ran:"
sed 's/^/  /' "$during"
case "$wm" in
  late-frame=*) wm_program="${wm#late-frame=}" ;;
  xfwm4-compositor) wm_program=xfwm4 ;;
  *) wm_program="$wm" ;;
esac
grep -q -- "$(basename "$wm_program")" "$during" || {
  echo "FAILED: the window manager $wm_program was not seen among the session's processes"
  exit 1
}

# The session is over once x_session.sh has returned; what still runs a
# while later (the bound only ends the wait) was left behind.
for ((i = 0; i < 100; i++)); do
  left=$(marked)
  [[ -z "$left" ]] && { echo "nothing of the session runs after it"; exit 0; }
  sleep 0.1
done
echo "FAILED: still running after the session ended:"
echo "$left" | sed 's/^/  /'
# Ended here, so that the failure leaves nothing behind either.
while read -r pid _; do kill -KILL "$pid" 2>/dev/null; done <<<"$left"
exit 1
