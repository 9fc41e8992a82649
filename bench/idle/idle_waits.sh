#!/usr/bin/env bash
# What the program costs while it waits with nothing arriving: starts the
# simulated units and Trelwin (as scripts/run does) on an X display of its own
# (Xvfb; or the one in DISPLAY with --display), types a console command that
# leaves it waiting, and reads the main thread's CPU time and sleeps
# (voluntary context switches: each is one wake-up) from /proc over a period,
# once with nothing happening and once with the pointer moving over its window.
# Not run by CTest. TRELWIN_IDLE_STARTUP and TRELWIN_IDLE_SETTLE: seconds given to
# the start-up and to the wait before measuring (8 and 12).
#   bench/idle/idle_waits.sh [--build DIR] [--program FILE] [--seconds N] [--display] [NAME=COMMAND ...]
# --program: another Trelwin binary (another build's, for a before and after).
# Each NAME=COMMAND is measured in a program started afresh; without any, a
# set of waits is measured. A COMMAND may name several console lines with |.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-rel"
program_file=""
seconds=10
own_display=1
cases=()
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --program) program_file=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --display) own_display=0; shift ;;
    *) cases+=("$1"); shift ;;
  esac
done
[[ "$build" = /* ]] || build="$top/$build"
program_file=${program_file:-$build/trelwin/trelwin}
if ((${#cases[@]} == 0)); then
  cases=(
    "console-idle="
    "function-WAIT=WAIT 600"
    "reply-wait-silent-unit=WAITREAD"
    "SHOWSCAN=SHOWSCAN"
    "SPEED=SPEED"
    "PCU-CAL-answer=PCU-CAL"
    "identity-window=IP-ADDRESS-CHANGE"
    "coefficient-upload=FILE-COEF-UPLOAD"
    "firmware-window=UPDATE-FIRMWARE"
    "final-test=ZFT"
  )
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if ((own_display)); then
  # Xvfb picks a free display number itself and tells it.
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -n 1 "$work/display")"
fi
unset QT_QPA_PLATFORM

home="$work/home"
mkdir -p "$home/data"
crlf() { sed 's/$/\r/'; }
crlf >"$home/OstrelSetup.txt" <<SETUP
DEVICE OSTREL 111 127.0.0.1
DEVICE OSTREL 112 127.0.0.2
END
SETUP
crlf >"$home/UserInfo.txt" <<USER
BASEPATH $home/data/
BASEFILE SESSION
END
USER
for c in AD0 AD1 AD2 CA1 CA2 CA3 CV0 CV1 FU2 LA1 LA3 LA4 OD0 OD1 OD4 OD9 \
         OP1 OP2 OP3 OP4 OP5 OP6 OP7 PC1 PC2 PC3 PC4 SC2 SD1 SD2 SD3 SD4 SD5 SP0 SP5 TS1 WT7; do
  echo "$c 1"
done | crlf >"$home/cmddest.txt"

# The main thread's CPU time (ns) and sleeps so far.
main_cpu() { cut -d' ' -f1 "/proc/$1/task/$1/schedstat"; }
main_sleeps() { sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$1/task/$1/status"; }
# One figure: CPU % of a core and wake-ups a second of the main thread.
measure() {
  local pid=$1 c0 s0 t0 c1 s1 t1
  c0=$(main_cpu "$pid"); s0=$(main_sleeps "$pid"); t0=$(date +%s%N)
  sleep "$seconds"
  c1=$(main_cpu "$pid"); s1=$(main_sleeps "$pid"); t1=$(date +%s%N)
  awk -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v t=$((t1 - t0)) \
    'BEGIN { printf "%7.3f%% of a core %7.1f wake-ups/s", 100 * c / t, s * 1e9 / t }'
}

reply_port=$((20000 + RANDOM % 20000))
printf '%-24s %-38s %s\n' "wait" "idle" "pointer moving over the window"
for entry in "${cases[@]}"; do
  name=${entry%%=*}
  command=${entry#*=}
  "$build/sim/unit/trelwin-sim-unit" --units 2 --reply-port "$reply_port" --model 6000 --scanners 64,64 \
    >"$work/unit" &
  sim=$!
  pids+=($sim)
  for _ in $(seq 200); do [[ -s "$work/unit" ]] && break; sleep 0.05; done
  ports=$(head -n 1 "$work/unit")
  tcp_port=$(sed -n 's/.*TCP_PORT=\([0-9]*\).*/\1/p' <<<"$ports")
  discovery_port=$(sed -n 's/.*DISCOVERY_PORT=\([0-9]*\).*/\1/p' <<<"$ports")
  (cd "$home" && TRELWIN_HOME="$home" TRELWIN_DISCOVERY_ADDRESS=127.0.0.1 \
    TRELWIN_DISCOVERY_PORT="$discovery_port" TRELWIN_DISCOVERY_REPLY_PORT="$reply_port" \
    TRELWIN_UNIT_PORT="$tcp_port" TRELWIN_REPLY_TIMEOUT_MS=600000 TRELWIN_READY_TIMEOUT_MS=10000 \
    exec "$program_file" >"$work/trelwin.log" 2>&1) &
  program=$!
  pids+=($program)
  # The console window, once the start-up is over.
  win=""
  for _ in $(seq 300); do
    win=$(xdotool search --pid "$program" --onlyvisible 2>/dev/null | head -n 1 || true)
    [[ -n "$win" ]] && break
    sleep 0.1
  done
  sleep "${TRELWIN_IDLE_STARTUP:-8}"
  if [[ -n "$command" ]]; then
    IFS='|' read -r -a lines <<<"$command"
    for line in "${lines[@]}"; do
      xdotool windowfocus --sync "$win" 2>/dev/null || true
      xdotool type --delay 20 "$line"
      xdotool key Return
      sleep 1
    done
  fi
  # A caret left alone rests after 10 s; the wait has gone on longer than that.
  sleep "${TRELWIN_IDLE_SETTLE:-12}"
  idle=$(measure "$program")
  # The pointer crosses the top window of the program, back and forth.
  top_win=$(xdotool search --pid "$program" --onlyvisible 2>/dev/null | tail -n 1 || true)
  eval "$(xdotool getwindowgeometry --shell "${top_win:-$win}" 2>/dev/null || echo X=0 Y=0 WIDTH=400 HEIGHT=300)"
  (
    i=0
    while :; do
      xdotool mousemove $((X + 10 + (i * 7) % (WIDTH > 20 ? WIDTH - 20 : 1))) $((Y + 10 + (i * 5) % (HEIGHT > 20 ? HEIGHT - 20 : 1)))
      i=$((i + 1))
      sleep 0.02
    done
  ) &
  mover=$!
  moving=$(measure "$program")
  kill "$mover" 2>/dev/null || true
  wait "$mover" 2>/dev/null || true
  if ! kill -0 "$program" 2>/dev/null; then
    echo "$name: the program ended during the measurement; its output:" >&2
    tail -n 20 "$work/trelwin.log" >&2
  fi
  printf '%-24s %-38s %s\n' "$name" "$idle" "$moving"
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
done
