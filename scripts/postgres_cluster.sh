#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and benches, made with Debian's
# binaries (package postgresql) in a temporary folder of its own: it
# listens on a Unix socket in that folder only (no TCP port), writes without
# fsync, and goes with the folder when stopped. When root runs it, the
# cluster runs as the postgres user, which owns the folder; its superuser is
# "postgres" either way, trusted on the socket.
#
# Run:     postgres_cluster.sh start NOTE    writes the cluster's URI to NOTE
#          postgres_cluster.sh stop NOTE     stops it, removes its folder and NOTE
# Sourced: postgres_cluster_start NOTE / postgres_cluster_stop NOTE, the same.
#
# NOTE holds two lines: the connection URI, or "unavailable: <reason>" when
# no cluster can start here (which is no failure of start: the tests skip
# with that reason), and the cluster's folder.

postgres_cluster_unavailable() {
  local note=$1 reason=$2
  printf 'unavailable: %s\n\n' "$reason" >"$note"
  echo "postgres_cluster: $reason" >&2
}

postgres_cluster_start() {
  local note=$1 bin dir as=()
  # A cluster an earlier run left behind (its stop never came) goes first.
  postgres_cluster_stop "$note"
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    postgres_cluster_unavailable "$note" "no initdb under /usr/lib/postgresql (install postgresql)"
    return
  fi
  dir=$(mktemp -d /tmp/meridax-pg.XXXXXX) || return 1
  if [ "$(id -u)" -eq 0 ]; then
    if ! id postgres >/dev/null 2>&1; then
      rm -rf "$dir"
      postgres_cluster_unavailable "$note" "running as root and there is no postgres user to run the cluster"
      return
    fi
    chown postgres: "$dir"
    as=(runuser -u postgres --)
  fi
  chmod 700 "$dir"
  if ! "${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1; then
    local log
    log=$(tail -n 3 "$dir/initdb.log")
    rm -rf "$dir"
    postgres_cluster_unavailable "$note" "initdb failed: $log"
    return
  fi
  # Logins start sessions in parallel; the tests' stores open a few
  # connections each.
  if ! "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off" \
    -o "-c full_page_writes=off -c max_connections=200" start >/dev/null 2>&1; then
    local log
    log=$(tail -n 3 "$dir/server.log" 2>/dev/null)
    rm -rf "$dir"
    postgres_cluster_unavailable "$note" "the cluster did not start: $log"
    return
  fi
  printf 'postgresql:///postgres?host=%s&user=postgres\n%s\n' "$dir" "$dir" >"$note"
}

postgres_cluster_stop() {
  local note=$1 dir bin
  dir=$(sed -n 2p "$note" 2>/dev/null || true)
  rm -f "$note"
  case "$dir" in /tmp/meridax-pg.*) ;; *) return 0 ;; esac
  [ -d "$dir/data" ] || {
    rm -rf "$dir"
    return 0
  }
  bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  local as=()
  [ "$(id -u)" -eq 0 ] && as=(runuser -u postgres --)
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$dir"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case "${1:-}" in
    start) postgres_cluster_start "$2" ;;
    stop) postgres_cluster_stop "$2" ;;
    *)
      echo "usage: $0 start|stop NOTE" >&2
      exit 2
      ;;
  esac
fi
