#!/usr/bin/env bash
# Starts or stops the throwaway PostgreSQL cluster the database tests run
# against. The cluster lives in a fresh temporary folder, listens on 127.0.0.1
# at a port nobody uses and on a Unix socket in that folder, and trusts the
# local test user. What the tests need to reach it is written to the info file.
#
#   pg_test_server.sh start <info file>
#   pg_test_server.sh stop  <info file>
set -uo pipefail

action=${1:-}
info=${2:-}
if [[ -z "$action" || -z "$info" ]]; then
  echo "usage: $0 start|stop <info file>" >&2
  exit 2
fi

superuser=trelwin_test

find_bin() {
  local name=$1 p
  p=$(command -v "$name" 2>/dev/null) && { echo "$p"; return 0; }
  for p in /usr/lib/postgresql/*/bin/"$name"; do
    [[ -x "$p" ]] && { echo "$p"; return 0; }
  done
  return 1
}

# The server refuses to run as root: then it runs as an unprivileged user.
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

fail() {
  echo "pg_test_server: $*" >&2
  echo "pg_test_server: the PostgreSQL tests cannot run; install the server with scripts/setup --tests" >&2
  exit 1
}

stop() {
  [[ -f "$info" ]] || return 0
  local dir
  dir=$(sed -n 's/^dir=//p' "$info")
  rm -f "$info"
  [[ -n "$dir" && -d "$dir" ]] || return 0
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    as_server "$pg_ctl" -D "$dir/data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$action" in
  start)
    initdb=$(find_bin initdb) || fail "initdb not found"
    pg_ctl=$(find_bin pg_ctl) || fail "pg_ctl not found"
    stop
    mkdir -p "$(dirname "$info")"
    # as root the server runs as nobody, who must reach the folder: /tmp then
    tmp=${TMPDIR:-/tmp}
    [[ $(id -u) -eq 0 ]] && tmp=/tmp
    dir=$(mktemp -d "$tmp/trelwin-pg.XXXXXX") || fail "cannot create a temporary folder"
    chmod 755 "$dir"
    [[ $(id -u) -eq 0 ]] && chown nobody "$dir"
    if ! as_server "$initdb" -D "$dir/data" -U "$superuser" --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$dir/initdb.log" 2>&1 && ! as_server "$initdb" -D "$dir/data" -U "$superuser" --auth=trust \
        -E UTF8 --locale=C >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      rm -rf "$dir"
      fail "initdb failed"
    fi
    started=0
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
      port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
      if as_server "$pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
          -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c full_page_writes=off -c synchronous_commit=off" \
          start >/dev/null 2>&1; then
        started=1
        break
      fi
    done
    if ((!started)); then
      cat "$dir/server.log" >&2 2>/dev/null
      rm -rf "$dir"
      fail "the server did not start"
    fi
    printf 'host=127.0.0.1\nport=%s\nuser=%s\nsocket=%s\ndir=%s\n' "$port" "$superuser" "$dir" "$dir" >"$info.tmp"
    mv "$info.tmp" "$info"
    echo "pg_test_server: PostgreSQL running on 127.0.0.1:$port"
    ;;
  stop)
    pg_ctl=$(find_bin pg_ctl) || pg_ctl=pg_ctl
    stop
    ;;
  *)
    echo "usage: $0 start|stop <info file>" >&2
    exit 2
    ;;
esac
