#!/usr/bin/env bash
# Runs a test in an X session of its own: a new virtual screen of 1600x1000
# (Xvfb) with a window manager on it, the test on Qt's X11 platform.
#
#   x_session.sh WM COMMAND [ARGS...]
#
# WM: "late-frame=PROGRAM" (the tests' own window manager, testing/
# late_frame_wm.cpp, which frames each window a second after its show),
# "openbox" or "xfwm4" (run in a D-Bus session of its own, as a desktop
# runs it). Where the window manager's program is not installed the test is
# skipped (exit 77, with the reason); a missing Xvfb is a failure.
# TRELWIN_TEST_X_DISPLAY (":N") makes the screen that display; otherwise the
# X server takes the first free display number.
set -uo pipefail

wm="$1"
shift

skip() {
  echo "SKIPPED: $*"
  exit 77
}

case "$wm" in
  late-frame=*) wm_program="${wm#late-frame=}" ;;
  openbox) wm_program=openbox ;;
  xfwm4) wm_program=xfwm4 ;;
  *) echo "x_session: unknown window manager $wm" >&2; exit 2 ;;
esac
command -v "$wm_program" >/dev/null || skip "$wm_program is not installed (scripts/setup installs it)"
if [[ "$wm" == xfwm4 ]]; then
  command -v dbus-run-session >/dev/null || skip "dbus-run-session is not installed (scripts/setup installs it)"
fi
command -v Xvfb >/dev/null || { echo "x_session: Xvfb is not installed (scripts/setup installs it)" >&2; exit 1; }
command -v xprop >/dev/null || { echo "x_session: xprop is not installed (scripts/setup installs it)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/trelwin-x.XXXXXX")
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap finish EXIT

# Waits (up to a bound that only ends a hung start) until "$@" succeeds.
wait_for() {
  local what="$1"
  shift
  for ((i = 0; i < 600; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  echo "x_session: $what did not come up" >&2
  exit 1
}

if [[ -n "${TRELWIN_TEST_X_DISPLAY:-}" ]]; then
  display="$TRELWIN_TEST_X_DISPLAY"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$dir/xvfb" 2>&1 &
  pids+=($!)
else
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb" 2>&1 &
  pids+=($!)
  wait_for "Xvfb" test -s "$dir/display"
  display=":$(head -n 1 "$dir/display")"
fi
export DISPLAY="$display"
wait_for "the X server on $display" xprop -root -len 0 _NET_SUPPORTED

case "$wm" in
  late-frame=*) "$wm_program" >"$dir/wm" 2>&1 & ;;
  openbox) openbox --sm-disable >"$dir/wm" 2>&1 & ;;
  xfwm4) dbus-run-session -- xfwm4 --compositor=off >"$dir/wm" 2>&1 & ;;
esac
pids+=($!)
has_wm() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for "the window manager $wm_program" has_wm
echo "x_session: $wm_program on $display"

QT_QPA_PLATFORM=xcb "$@"
rc=$?
[[ $rc -eq 0 ]] || { echo "x_session: the window manager said:"; cat "$dir/wm"; }
exit $rc
