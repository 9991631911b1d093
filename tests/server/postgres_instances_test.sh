#!/usr/bin/env bash
# Two meridax-server instances on one PostgreSQL store behind nginx (an
# upstream of both): a login made at one goes on at the other, an instance
# killed in the middle of a run costs the run at most the fetch in flight,
# the hourly registration limit holds across instances, and a reload of one
# instance's accounts reaches both. The instances hand the bytes of fetched
# files to nginx (X-Accel-Redirect), which sends them whole with their
# marker from the mirror the instances write; the rest of a file from a
# byte on they send themselves.
#
# Usage: postgres_instances_test.sh SERVER CLI POSTGRES_NOTE
# POSTGRES_NOTE: the note of scripts/postgres_cluster.sh (ctest's fixture).
# Exit 77 (skipped) without nginx or without a cluster.
set -euo pipefail
server_bin=$1 cli=$2 note=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/nginx_front.sh"
command -v nginx >/dev/null || { echo "nginx not installed: skipped"; exit 77; }
uri=$(head -n 1 "$note" 2>/dev/null || echo "unavailable: no cluster note at $note")
case "$uri" in postgresql://*) ;; *) echo "no PostgreSQL ($uri): skipped"; exit 77 ;; esac
socket_dir=$(sed -n 2p "$note")

work=$(mktemp -d /tmp/meridax-instances-test.XXXXXX)
chmod 711 "$work"
database="instances_$$"
pids=()
cleanup() {
  nginx_front_stop "$work/nginx"
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  dropdb -h "$socket_dir" -U postgres --if-exists "$database" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/server*.err; do echo "--- $f:"; cat "$f"; done
  echo "--- nginx:"; cat "$work/nginx/logs/error.log" "$work/nginx/logs/meridax.access.log" 2>/dev/null || true
  exit 1
}
createdb -h "$socket_dir" -U postgres "$database" || fail "cannot create the database"
store="postgresql:///$database?host=$socket_dir&user=postgres"

# A catalog a run takes a while to fetch, so an instance can die during it.
mkdir -p "$work/catalog" "$work/card"
for i in $(seq -w 1 24); do head -c 1500000 /dev/urandom >"$work/catalog/f$i.bin"; done
printf '123456789:pw\nU 200000001:fresh\n' >"$work/accounts"
printf 'serial=123456789\r\r\npass=pw\r\r\n' >"$work/card/pass.ini"

port=$(nginx_front_free_port)
public="http://127.0.0.1:$port/"
# Instance N (0 or 1): started, its port in backend[N].
backend=()
start_instance() {
  local n=$1
  "$server_bin" --catalog "$work/catalog" --accounts "$work/accounts" --store "$store" --port 0 \
    --public-url "$public" --mail-dir "$work/mail" --registrations-per-hour 5 --workers 8 \
    --accel-root /meridax-accel/ --accel-mirror "$work/mirror" \
    >"$work/server$n.url" 2>"$work/server$n.err" &
  pids[n]=$!
  # The catalog is hashed and its block maps made before the port opens:
  # allow for a slow build (the sanitizers').
  for _ in $(seq 1 900); do [ -s "$work/server$n.url" ] && break; sleep 0.1; done
  backend[n]=$(sed -n 's#^http://127.0.0.1:\([0-9]*\)/$#\1#p' "$work/server$n.url")
  [ -n "${backend[n]}" ] || fail "instance $n did not start"
}
start_instance 0
start_instance 1
# The shipped site with both instances in its upstream.
nginx_front_start "$work/nginx" "$port" "${backend[0]}; server 127.0.0.1:${backend[1]}" || fail "nginx did not start"
grep -q "server 127.0.0.1:${backend[1]};" "$work/nginx/site.conf" || fail "the upstream lacks instance 1"
# The internal location the instances redirect fetches to; slowed down, so
# that a run lasts long enough for an instance to die in its middle.
sed -i "s#^\(\s*\)location = /healthz {#\1location /meridax-accel/ { internal; alias $work/mirror/; limit_rate 2m; }\n&#" \
  "$work/nginx/site.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s reload

at() { echo "http://127.0.0.1:${backend[$1]}/"; }
# A login at instance N: the session cookie.
login_at() {
  curl -s -D - -o /dev/null --data "serial=$2&pwd=$3&clientversion=308" "$(at "$1")script/update.php" |
    sed -n 's/^[Ss]et-[Cc]ookie: \(MERIDAX_SESSION=[^;]*\).*/\1/p' | tr -d '\r'
}

# 1. A login made at one instance goes on at the other: fetches, then its end.
cookie=$(login_at 0 123456789 pw)
[ -n "$cookie" ] || fail "no login at instance 0"
redirect=$(curl -s -D - -o /dev/null -H "Cookie: $cookie" --data 'f=0' "$(at 1)script/get.php" |
  sed -n 's/^X-Accel-Redirect: \(.*\)/\1/p' | tr -d '\r')
case "$redirect" in /meridax-accel/*) ;; *) fail "instance 1 did not serve instance 0's login: '$redirect'" ;; esac
reply=$(curl -s -H "Cookie: $cookie" --data 'f=-1' "$(at 1)script/get.php")
[ "$reply" = "BYE" ] || fail "end of session at instance 1: $reply"
status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" --data 'f=0' "$(at 0)script/get.php")
[ "$status" = 403 ] || fail "the login ended at instance 1 still fetches at instance 0 ($status)"

# Through nginx: the bytes whole, after their marker; the instance's own
# reply was the small one.
cookie=$(curl -s -D - -o /dev/null --data "serial=123456789&pwd=pw&clientversion=308" "${public}script/update.php" |
  sed -n 's/^[Ss]et-[Cc]ookie: \(MERIDAX_SESSION=[^;]*\).*/\1/p' | tr -d '\r')
curl -s -H "Cookie: $cookie" --data 'f=3' "${public}script/get.php" -o "$work/fetched"
{ printf BF; cat "$work/catalog/f04.bin"; } | cmp -s - "$work/fetched" || fail "f04.bin did not arrive whole from nginx"
# The rest of it from a byte on: sent by the instance, as nginx would cut the
# mirror's copy, marker and all.
status=$(curl -s -w '%{http_code}' -H "Cookie: $cookie" -H 'Range: bytes=1000000-' --data 'f=3' \
  "${public}script/get.php" -o "$work/rest")
[ "$status" = 206 ] || fail "a ranged fetch through nginx answered $status"
{ printf BF; tail -c +1000001 "$work/catalog/f04.bin"; } | cmp -s - "$work/rest" || fail "the rest of f04.bin is wrong"
curl -s -H "Cookie: $cookie" --data 'f=-1' "${public}script/get.php" >/dev/null
sleep 0.2
# Log lines: time, address, serial, method, path, status, bytes, duration.
fetch_replies=$(cat "$work"/server*.err | awk '$4 == "POST" && $5 == "/script/get.php" && $6 == 200 {print $7}')
[ -n "$fetch_replies" ] || fail "no fetch in the instances' logs"
for bytes in $fetch_replies; do [ "$bytes" -lt 1000 ] || fail "an instance's fetch reply carried $bytes bytes"; done

# 2. An instance killed by SIGKILL in the middle of a device's run: the run
# goes on at the other one, perhaps on a second try, and fetches no file
# twice but the one in flight. One connection, so that the one in flight is
# all a failed run had fetched and not yet placed.
run() { (cd "$work/card" && MERIDAX_SERVER_URL="$public" "$cli" --no-notify --connections 1 "$@"); }
: >"$work/nginx/logs/meridax.access.log"
run >"$work/run1.out" 2>&1 &
run_pid=$!
for _ in $(seq 1 200); do
  [ "$(ls "$work/card" | grep -c '^f.*\.bin$')" -ge 6 ] && break
  sleep 0.05
done
kill -KILL "${pids[0]}"
on_card=$(ls "$work/card" | grep -c '^f.*\.bin$' || true)
wait "${pids[0]}" 2>/dev/null || true
unset 'pids[0]'
[ "$on_card" -lt 24 ] || fail "the run was over before the kill"
tries=1
if ! wait "$run_pid"; then
  tries=2
  run >"$work/run2.out" 2>&1 || fail "the run did not complete: $(cat "$work/run1.out" "$work/run2.out")"
fi
for f in "$work"/catalog/*.bin; do cmp -s "$f" "$work/card/$(basename "$f")" || fail "$(basename "$f") not on the card"; done
# nginx logs a fetch it sent from the mirror under the mirror's path.
fetches=$(awk '$4 ~ /^\/meridax-accel\// && $5 == 200 && $6 > 100000' "$work/nginx/logs/meridax.access.log" | wc -l)
[ "$fetches" -ge 24 ] || fail "$fetches fetches in nginx's log for 24 files"
[ "$fetches" -le 25 ] || fail "$fetches files fetched for 24"
echo "run across an instance killed with $on_card files on the card: 24 files, $fetches fetched, $tries run(s)"
start_instance 0
sed -i "s/server 127.0.0.1:[0-9]*; server/server 127.0.0.1:${backend[0]}; server/" "$work/nginx/site.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s reload

# 3. The registration limit of 5 an hour, six attempts alternating between
# the instances: the sixth is refused.
fields="name=6100&company=00&distributor=00&zip=00&address1=00&address2=00&phone=00&fax=00&email=61407800&lang=0"
for i in 0 1 2 3 4 5; do
  n=$((i % 2))
  cookie=$(login_at "$n" 200000001 fresh)
  status=$(curl -s -o "$work/reg$i" -w '%{http_code}' -H "Cookie: $cookie" --data "$fields" "$(at "$n")script/register.php")
  if [ "$i" -lt 5 ]; then
    [ "$status" = 200 ] || fail "registration $i at instance $n: $status $(cat "$work/reg$i")"
  else
    [ "$status" = 403 ] || fail "the sixth registration was taken at instance $n: $status $(cat "$work/reg$i")"
  fi
done

# 4. A reload of one instance's accounts reaches the other: the accounts
# live in the store.
printf '123456789:changed\nU 200000001:fresh\n' >"$work/accounts"
kill -HUP "${pids[1]}"
for _ in $(seq 1 100); do grep -q reloaded "$work/server1.err" && break; sleep 0.1; done
[ -n "$(login_at 0 123456789 changed)" ] || fail "instance 0 refused the password instance 1 read in"
[ -z "$(login_at 0 123456789 pw)" ] || fail "instance 0 still takes the old password"
echo "two instances on one PostgreSQL behind nginx at $public"
