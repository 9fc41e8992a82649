#!/usr/bin/env bash
# What the program costs while it waits with nothing arriving: starts the
# simulated units and Trelwin (as scripts/run does) on an X display of its own
# (Xvfb; or the one in DISPLAY with --display), starts the wait by clicking its
# function in the main window's function list (the program has no command
# line: each case's function file holds that one function), and reads the CPU
# time and the sleeps (voluntary context switches: each is one wake-up) of
# every thread of the program from /proc over a period, once with nothing
# happening and once with the pointer moving over its window.
# A case is reported as not measured when its function did not start (its
# first line, LOG ON, left no log file), when a wait that holds the function
# ended before the measurement did (the function's last line, LOG ON, left its
# log file), or when the window a case waits in was not shown throughout.
# Not run by CTest. TRELWIN_IDLE_STARTUP and TRELWIN_IDLE_SETTLE: seconds given to
# the start-up and to the wait before measuring (8 and 12).
#   bench/idle/idle_waits.sh [--build DIR] [--program FILE] [--seconds N] [--display] [NAME=COMMAND[@TITLE] ...]
# --program: another Trelwin binary (another build's, for a before and after).
# Each NAME=COMMAND is measured in a program started afresh; without any, a
# set of waits is measured. A COMMAND may name several function lines with |;
# an empty COMMAND measures the console with no function run. @TITLE: the
# wait is a window's, whose title holds TITLE (its function may have ended).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build"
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
    # SHOWSCAN and SPEED stream from the units as their windows open (SHOWSCAN
    # scan set 1 at the default set-up's slow rate, SPEED at full rate): their
    # figures hold the reading of those packets.
    "SHOWSCAN=SHOWSCAN@Display Data"
    "SPEED=SPEED@High Speed Data"
    "PCU-CAL-answer=PCU-CAL@PCU-CAL"
    "identity-window=IP-ADDRESS-CHANGE@Serial Number"
    # FILE-COEF-UPLOAD sends its file and returns without waiting for
    # anyone: the upload's wait is its window's, for the file to be chosen.
    "coefficient-upload=LOAD-COEFFS-DISK-TO-JXT-SCANNER@Coefficient Load"
    "firmware-window=UPDATE-FIRMWARE@Firmware Update"
    "final-test=ZFT@Ostrel Final Test"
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

# Every thread's CPU time (ns) and sleeps so far, one "tid cpu sleeps" line
# each; a thread that ends while it is read (its files gone) is left out.
threads() {
  local pid=$1 t cpu sleeps
  for t in /proc/"$pid"/task/*; do
    cpu=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null) || continue
    sleeps=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$t/status" 2>/dev/null) || continue
    [[ -n "$cpu" && -n "$sleeps" ]] && printf '%s %s %s\n' "${t##*/}" "$cpu" "$sleeps"
  done
}
# The titles of the program's visible windows, one a line.
shown() {
  local w
  for w in $(xdotool search --pid "$1" --onlyvisible 2>/dev/null); do
    xdotool getwindowname "$w" 2>/dev/null || true
  done
}
# One figure over all threads: CPU % of a core, wake-ups a second, the number
# of threads (a thread started meanwhile counts from 0) and of those that
# ended meanwhile (not counted: Qt's idle pool threads end after 30 s).
measure() {
  local pid=$1 t0 t1
  threads "$pid" >"$work/before"; t0=$(date +%s%N)
  sleep "$seconds"
  threads "$pid" >"$work/after"; t1=$(date +%s%N)
  awk -v t=$((t1 - t0)) '
    FNR == NR { c0[$1] = $2; s0[$1] = $3; next }
    { c += $2 - c0[$1]; s += $3 - s0[$1]; n++; seen[$1] = 1 }
    END {
      for (id in c0) if (!(id in seen)) ended++
      printf "%7.3f%% of a core %7.1f wake-ups/s (%d threads, %d ended)", 100 * c / t, s * 1e9 / t, n, ended
    }
  ' "$work/before" "$work/after"
}

reply_port=$((20000 + RANDOM % 20000))
printf '%-24s %-52s %s\n' "wait" "idle" "pointer moving over the window"
for entry in "${cases[@]}"; do
  name=${entry%%=*}
  command=${entry#*=}
  title=""
  if [[ "$command" == *@* ]]; then
    title=${command##*@}
    command=${command%@*}
  fi
  # The case's one function: the first (and only) entry of the function list.
  {
    echo "FUNCTION Wait"
    # Its first lines leave a mark that it ran (the log file), logging off again.
    echo "LOG ON WAITSTART"
    echo "LOG OFF"
    if [[ -n "$command" ]]; then
      IFS='|' read -r -a lines <<<"$command"
      for line in "${lines[@]}"; do echo "$line"; done
      # A mark that the function got past its wait.
      echo "LOG ON WAITEND"
      echo "LOG OFF"
    fi
    echo "ENDFUNCTION"
  } | crlf >"$home/General.txt"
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
  started=yes
  rm -f "$home/data/WAITSTART.LOG" "$home/data/WAITEND.LOG"
  if [[ -n "$command" ]]; then
    # The function list lies 8 px from the window's left and 136 px from its
    # top (the console's design, in twips / 15); its first entry is the wait.
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null || echo X=0 Y=0)"
    xdotool mousemove $((X + 30)) $((Y + 146)) click 1
    for _ in $(seq 50); do [[ -e "$home/data/WAITSTART.LOG" ]] && break; sleep 0.1; done
    [[ -e "$home/data/WAITSTART.LOG" ]] || started=no
  fi
  # A caret left alone rests after 10 s; the wait has gone on longer than that.
  sleep "${TRELWIN_IDLE_SETTLE:-12}"
  shown_before=$(shown "$program")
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
  shown_after=$(shown "$program")
  why=""
  if [[ "$started" != yes ]]; then
    why="its function did not start"
  elif [[ -n "$title" ]]; then
    if ! grep -qF -- "$title" <<<"$shown_before" || ! grep -qF -- "$title" <<<"$shown_after"; then
      why="no window \"$title\" throughout (shown: $(tr '\n' ';' <<<"$shown_after"))"
    fi
  elif [[ -n "$command" && -e "$home/data/WAITEND.LOG" ]]; then
    why="its wait ended before the measurement did"
  fi
  if ! kill -0 "$program" 2>/dev/null; then
    why="the program ended during the measurement"
    echo "$name: the program ended during the measurement; its output:" >&2
    tail -n 20 "$work/trelwin.log" >&2
  fi
  if [[ -n "$why" ]]; then
    printf '%-24s not measured: %s\n' "$name" "$why"
  else
    printf '%-24s %-52s %s\n' "$name" "$idle" "$moving"
  fi
  kill "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
done
