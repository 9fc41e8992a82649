#!/usr/bin/env bash
# Runs a test in an X session of its own: a new virtual screen of 1600x1000
# (Xvfb; TRELWIN_TEST_X_SCREEN_SIZE, "WIDTHxHEIGHT", gives another size) with
# a window manager on it, the test on Qt's X11 platform.
#
#   x_session.sh WM COMMAND [ARGS...]
#
# WM: "late-frame=PROGRAM" (the tests' own window manager, testing/
# late_frame_wm.cpp, which frames each window a second after its show),
# "openbox", "xfwm4" (its compositor off) or "xfwm4-compositor" (on). Where
# the window manager's program is not installed the test is skipped (exit
# 77, with the reason); a missing Xvfb is a failure.
# TRELWIN_TEST_X_DISPLAY (":N") makes the screen that display; otherwise the
# X server takes the first free display number.
#
# What the screen shows is the X server's frame buffer, kept in a file of the
# session whose name the test finds in TRELWIN_TEST_X_SCREEN (XWD format), so
# that a test can read the screen itself rather than what a capture makes of
# it (xwd -root can show a window with a colormap of its own, as the toolkit
# gives its windows, as one colour where the screen shows it drawn).
#
# The session has a D-Bus session bus of its own (required for xfwm4, which a
# desktop runs on one; the others get one where dbus-daemon is installed):
# the window manager, whatever the bus starts for it (xfconfd) and the test
# all use it, and nothing reaches a bus outside the session.
#
# Nothing the session started outlives it: every process started in it
# carries the session's mark in its environment (TRELWIN_X_SESSION), and at
# the end the window manager, then what was started on the bus, then the bus
# and the X server are ended. A process of the session still running after
# that fails the test, naming it. Should this script itself be killed, a
# watcher ends what the session started.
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
  xfwm4 | xfwm4-compositor) wm_program=xfwm4 ;;
  *) echo "x_session: unknown window manager $wm" >&2; exit 2 ;;
esac
command -v "$wm_program" >/dev/null || skip "$wm_program is not installed (scripts/setup --tests installs it)"
if [[ "$wm" == xfwm4* ]]; then
  command -v dbus-daemon >/dev/null || skip "dbus-daemon is not installed (scripts/setup --tests installs it)"
fi
screen_size="${TRELWIN_TEST_X_SCREEN_SIZE:-1600x1000}"
[[ "$screen_size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "x_session: screen size $screen_size is not WIDTHxHEIGHT" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "x_session: Xvfb is not installed (scripts/setup --tests installs it)" >&2; exit 1; }
command -v xprop >/dev/null || { echo "x_session: xprop is not installed (scripts/setup --tests installs it)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/trelwin-x.XXXXXX")
# The mark is exported only now: this script's own environment, as the
# system shows it, does not hold it; every program it starts from here does.
mark="TRELWIN_X_SESSION=$dir"
export TRELWIN_X_SESSION="$dir"
# No accessibility bus: GTK's bridge would have the session bus start one.
export NO_AT_BRIDGE=1 GTK_A11Y=none

# The pids of the running processes that carry the session's mark (this
# script's forks do not: the mark is in the environment of what was executed
# since; the search itself runs without it).
session_pids() {
  local file pid key value
  for file in $(env -u TRELWIN_X_SESSION grep -slzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    # A process that has ended but was not reaped yet is no longer running.
    while read -r key value _; do
      [[ "$key" == State: ]] || continue
      [[ "$value" != Z && "$value" != X ]] && echo "$pid"
      break
    done 2>/dev/null <"/proc/$pid/status"
  done
  return 0
}

# Waits (up to a bound that only ends a hang) until no process of the session
# but those named in the arguments runs.
ended() {
  local pid rest keep until=$((SECONDS + 20))
  while ((SECONDS <= until)); do
    rest=()
    for pid in $(session_pids); do
      keep=0
      for k in "$@"; do [[ "$pid" == "$k" ]] && keep=1; done
      ((keep)) || rest+=("$pid")
    done
    ((${#rest[@]} == 0)) && return 0
    sleep 0.05
  done
  return 1
}

# Ends the session's processes but those named, each by its pid.
end_all_but() {
  local pid keep
  for pid in $(session_pids); do
    keep=0
    for k in "$@"; do [[ "$pid" == "$k" ]] && keep=1; done
    ((keep)) || kill "$pid" 2>/dev/null
  done
}

xvfb_pid=""
bus_pid=""
wm_pid=""
watcher_pid=""
finish() {
  local rc=$?
  trap - EXIT
  [[ -n "$watcher_pid" ]] && { kill "$watcher_pid" 2>/dev/null; wait "$watcher_pid" 2>/dev/null; }
  # The window manager first, then whatever was started on the bus for it
  # (and anything else of the session's), then the bus, then the X server.
  [[ -n "$wm_pid" ]] && { kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; }
  end_all_but "$bus_pid" "$xvfb_pid"
  ended "$bus_pid" "$xvfb_pid"
  [[ -n "$bus_pid" ]] && { kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null; }
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  if ! ended; then
    echo "x_session: these processes of the session were still running at its end:"
    for pid in $(session_pids); do
      echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      kill -KILL "$pid" 2>/dev/null
    done
    rc=1
  fi
  rm -rf "$dir"
  exit $rc
}
trap finish EXIT

# Should this script be killed outright (a test's time running out), the
# watcher ends what the session started.
(
  while kill -0 $$ 2>/dev/null; do sleep 0.5; done
  end_all_but
  sleep 2
  for pid in $(session_pids); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$dir"
) </dev/null >/dev/null 2>&1 &
watcher_pid=$!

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
  Xvfb "$display" -screen 0 "${screen_size}x24" -nolisten tcp -fbdir "$dir" >"$dir/xvfb" 2>&1 &
  xvfb_pid=$!
else
  Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp -fbdir "$dir" 3>"$dir/display" >"$dir/xvfb" 2>&1 &
  xvfb_pid=$!
  wait_for "Xvfb" test -s "$dir/display"
  display=":$(head -n 1 "$dir/display")"
fi
export DISPLAY="$display"
export TRELWIN_TEST_X_SCREEN="$dir/Xvfb_screen0"
x_up() { xprop -root -len 0 _NET_SUPPORTED >/dev/null 2>&1; }
wait_for "the X server on $display" x_up

if command -v dbus-daemon >/dev/null; then
  # Its socket lies in the session's folder, removed with it.
  dbus-daemon --session --nofork --address="unix:tmpdir=$dir" --print-address=3 3>"$dir/bus" >"$dir/bus.log" 2>&1 &
  bus_pid=$!
  wait_for "the session bus" test -s "$dir/bus"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus")
  export DBUS_SESSION_BUS_ADDRESS
else
  unset DBUS_SESSION_BUS_ADDRESS
fi

start_wm() {
  case "$wm" in
    late-frame=*) "$wm_program" >>"$dir/wm" 2>&1 & ;;
    openbox) openbox --sm-disable >>"$dir/wm" 2>&1 & ;;
    xfwm4) xfwm4 --compositor=off >>"$dir/wm" 2>&1 & ;;
    xfwm4-compositor) xfwm4 --compositor=on >>"$dir/wm" 2>&1 & ;;
  esac
  wm_pid=$!
}
has_wm() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# A window manager that ended before it came up (a busy machine can make its
# start fail) is started again, twice at most; what it said is kept.
wm_up() {
  has_wm && return 0
  if ! kill -0 "$wm_pid" 2>/dev/null && ((wm_starts < 3)); then
    echo "x_session: $wm_program ended before it came up; starting it again" >&2
    wm_starts=$((wm_starts + 1))
    start_wm
  fi
  return 1
}
wm_starts=1
start_wm
for ((i = 0; ; i++)); do
  wm_up && break
  if ((i >= 1200)); then
    echo "x_session: the window manager $wm_program did not come up; it said:" >&2
    cat "$dir/wm" >&2
    exit 1
  fi
  sleep 0.05
done
echo "x_session: $wm_program on $display, a screen of $screen_size"

QT_QPA_PLATFORM=xcb "$@"
rc=$?
[[ $rc -eq 0 ]] || { echo "x_session: the window manager said:"; cat "$dir/wm"; }
exit $rc
