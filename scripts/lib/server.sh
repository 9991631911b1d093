# Shell helpers for the scripts that run the reference update server and the
# console against it (the demo, the benchmarks). Source it; it starts nothing
# by itself.
#
#   use_build DIR                       server_bin and cli_bin from build folder DIR
#   server_launch URL_FILE ERR_FILE ARGS...
#                                       meridax-server ARGS on a free port; sets
#                                       server_pid and server_url
#   server_stop [PID]                   ends one server (default: the last one)
#   server_stop_all                     ends every server started here, for a trap
#   on_card CARD URL COMMAND...         COMMAND in the card folder CARD, talking to URL
#   console_run CARD URL ARGS...        the console program, so

# Sourced again from a script the first one sources, it keeps the servers it
# knows of.
if [ -n "${meridax_server_helpers:-}" ]; then return 0; fi
meridax_server_helpers=1
server_bin=""
cli_bin=""
server_pid=""
server_url=""
server_pids=()
# Seconds a server may take to print its URL; a large catalog is read first.
server_start_timeout=10

use_build() {
  server_bin="$1/server/meridax-server"
  cli_bin="$1/cli/meridax-cli"
}

# The server prints its URL once it listens, on port 0 a port the system
# chose; returns 1 if none came in time (ERR_FILE, appended to, says why).
server_launch() {
  local url_file=$1 err_file=$2 tenths
  shift 2
  : >"$url_file"
  "$server_bin" "$@" --port 0 >"$url_file" 2>>"$err_file" &
  server_pid=$!
  server_pids+=("$server_pid")
  for ((tenths = 0; tenths < server_start_timeout * 10; tenths++)); do
    [ -s "$url_file" ] && break
    sleep 0.1
  done
  server_url=$(head -n 1 "$url_file")
  [ -n "$server_url" ]
}

server_stop() {
  local pid=${1:-$server_pid} kept=() other
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for other in "${server_pids[@]}"; do
    [ "$other" = "$pid" ] || kept+=("$other")
  done
  server_pids=("${kept[@]}")
  if [ "$pid" = "$server_pid" ]; then server_pid=""; fi
}

server_stop_all() {
  local pid
  for pid in "${server_pids[@]}"; do server_stop "$pid"; done
}

on_card() {
  local card=$1 url=$2
  shift 2
  (cd "$card" && MERIDAX_SERVER_URL="$url" "$@")
}

console_run() {
  local card=$1 url=$2
  shift 2
  on_card "$card" "$url" "$cli_bin" "$@"
}
