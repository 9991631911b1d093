#!/usr/bin/env bash
# Every flow of the program through nginx with the shipped site file, in
# front of meridax-server on 127.0.0.1, set up as an operator does: HTTPS for
# the scripts and the mail's link, plain HTTP for the client release and the
# manual, which devices take only from an http:// link. A client self-update
# downloaded and its signature checked, an update run, a manual download, a
# registration with its confirmation (the page, then its button) and the run
# after it; every link handed out names nginx's addresses, never the
# server's own. The rest of a fetch and of the release from a byte on come
# through nginx whole.
#
# Usage: nginx_front_test.sh SERVER CLI SIGN KEYS_DIR
# Exit 77 (skipped) when nginx is not installed (scripts/setup installs it),
# or without root: the console trusts the test's certificate through a mount
# namespace of its own, where the system's CA bundle is that certificate.
set -euo pipefail
server_bin=$1 cli=$2 sign=$3 keys=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/nginx_front.sh"
command -v nginx >/dev/null || { echo "nginx not installed: skipped"; exit 77; }
[ -f "$keys/update-signing.pem" ] || { echo "no build signing key in $keys: skipped"; exit 77; }
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "needs root and a mount namespace to trust the test's certificate: skipped"
  exit 77
fi

work=$(mktemp -d /tmp/meridax-nginx-test.XXXXXX)
chmod 711 "$work"  # nginx workers (nobody when root starts it) pass through to their folder
server_pid=""
cleanup() {
  nginx_front_stop "$work/nginx"
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- server:"; cat "$work/server.err" || true
  echo "--- nginx:"; cat "$work/nginx/logs/error.log" "$work/nginx/logs/meridax.access.log" 2>/dev/null || true
  exit 1
}

# What the maker offers, and two devices: one registered, one not yet.
mkdir -p "$work/catalog/sys" "$work/card" "$work/new-card" "$work/saved"
head -c 200000 /dev/urandom >"$work/catalog/sys/app.bin"
# Large enough for a block map; listed last.
head -c 1300000 /dev/urandom >"$work/catalog/zz-large.bin"
printf 'release notes\n' >"$work/catalog/readme.txt"
printf '%%PDF-1.4 the manual\n' >"$work/manual.pdf"
# The accounts as the operator keeps them: root's, readable by root only,
# handed to the server as the unit's credential.
mkdir -m 700 "$work/credentials"
printf '123456789:pw\nU 200000001:fresh\n' >"$work/credentials/accounts"
chmod 600 "$work/credentials/accounts"
export CREDENTIALS_DIRECTORY="$work/credentials"
printf 'serial=123456789\r\r\npass=pw\r\r\n' >"$work/card/pass.ini"
printf 'serial=200000001\r\r\npass=fresh\r\r\n' >"$work/new-card/pass.ini"
printf 'name=Hanako\ncompany=ACME\ndistributor=Shop\nzip=1\naddress1=Road 1\naddress2=Town\nphone=1\nfax=2\nemail=h@example.org\n' \
  >"$work/owner.txt"
cp "$cli" "$work/release.exe"
"$sign" sign --key "$keys/update-signing.pem" "$work/release.exe" >/dev/null

plain_port=$(nginx_front_free_port)
tls_port=$(nginx_front_free_port)
public="https://127.0.0.1:$tls_port/"
downloads="http://127.0.0.1:$plain_port/"
# The shipped sample configuration, changed only where an operator changes
# it: where things are, the public address, the release and the manual; the
# port is any free one and the downloads' base names nginx's plain port.
conf="$work/server.conf"
cp "$here/../../server/deploy/meridax-server.conf" "$conf"
set_key() {
  grep -qE "^# ?$1 = |^$1 = " "$conf" || fail "the sample configuration has no $1"
  sed -i -E "s|^(# ?)?$1 = .*|$1 = $2|" "$conf"
}
set_key catalog "$work/catalog"
set_key store "$work/state.db"
set_key log-dir "$work/device-logs"
set_key mail-dir "$work/mail"
set_key manual "$work/manual.pdf"
set_key client "$work/release.exe"
set_key client-version 309
set_key public-url "$public"
set_key download-url "$downloads"
set_key port 0

# What it would serve, checked before it starts, as the operator does.
"$server_bin" --check-config --config "$conf" >"$work/check.out" 2>&1 || fail "check-config: $(cat "$work/check.out")"
grep -q "^download URL $downloads\$" "$work/check.out" || fail "check-config's download URL: $(cat "$work/check.out")"
grep -q "^client release $work/release.exe (version 309), signed by [0-9a-f]\{64\}\$" "$work/check.out" ||
  fail "check-config's release: $(cat "$work/check.out")"

"$server_bin" --config "$work/server.conf" >"$work/server.url" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/server.url" ] && break; sleep 0.1; done
backend=$(sed -n 's#^http://127.0.0.1:\([0-9]*\)/$#\1#p' "$work/server.url")
[ -n "$backend" ] || fail "the server did not start"
nginx_front_start "$work/nginx" "$plain_port" "$backend" "$tls_port" || fail "nginx did not start"
certificate="$work/nginx/tls/cert.pem"

# The console as a device's owner runs it, trusting nginx's certificate as
# if the system's CA bundle held it.
run() {
  local card=$1
  shift
  (cd "$card" && MERIDAX_SERVER_URL="$public" unshare -m sh -c \
    'mount --make-rprivate / && mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' \
    "$certificate" "$cli" "$@")
}
https() { curl -s --cacert "$certificate" "$@"; }

# Links: the release and the manual on plain HTTP, as devices take them,
# whatever Host the request carried; the scripts themselves only on HTTPS.
reply=$(https -H 'Host: evil.example' --data 'serial=123456789&pwd=pw&clientversion=1' "${public}script/update.php")
[ "$reply" = "Client Update: ${downloads}client/meridax.exe" ] || fail "client link: $reply"
reply=$(https --data 'serial=123456789&pwd=pw' "${public}script/manual.php")
[ "$reply" = "PDF AT: ${downloads}manual/manual.pdf" ] || fail "manual link: $reply"
status=$(curl -s -o /dev/null -w '%{http_code}' --data 'serial=123456789&pwd=pw' "${downloads}script/update.php")
[ "$status" = 301 ] || fail "plain HTTP answered the update check with $status"

# The client self-update: downloaded through nginx and its signature checked.
run "$work/card" --no-notify >"$work/run1.out" 2>&1 || true
cmp "$work/release.exe" "$work/card/new_meridax.exe" || fail "no new client on the card: $(cat "$work/run1.out")"
rm "$work/card/new_meridax.exe"
# The rest of the release from a byte on, as a cut download asks for it.
status=$(curl -s -w '%{http_code}' -r 1000- -o "$work/release.rest" "${downloads}client/meridax.exe")
[ "$status" = 206 ] || fail "a ranged release download answered $status"
tail -c +1001 "$work/release.exe" | cmp -s - "$work/release.rest" || fail "the rest of the release is wrong"

# The release is withdrawn by a reload; the update run brings the card up to date.
sed -i '/^client/d' "$work/server.conf"
kill -HUP "$server_pid"
for _ in $(seq 1 100); do grep -q 'no client release' "$work/server.err" && break; sleep 0.1; done
run "$work/card" --no-notify >"$work/run2.out" 2>&1 || fail "update run: $(cat "$work/run2.out")"
cmp "$work/catalog/sys/app.bin" "$work/card/sys/app.bin" || fail "sys/app.bin not delivered"
cmp "$work/catalog/readme.txt" "$work/card/readme.txt" || fail "readme.txt not delivered"
# The rest of a fetch from a byte on: 206, the marker, then the file's bytes
# from there.
https -c "$work/jar" --data 'serial=123456789&pwd=pw&clientversion=309' -o /dev/null "${public}script/update.php"
status=$(https -b "$work/jar" -w '%{http_code}' -H 'Range: bytes=150000-' --data f=1 -D "$work/rest.head" \
  -o "$work/rest" "${public}script/get.php")
[ "$status" = 206 ] || fail "a ranged fetch answered $status"
grep -qi '^Content-Range: bytes 150000-199999/200000' "$work/rest.head" || fail "ranged fetch: $(cat "$work/rest.head")"
{ printf BF; tail -c +150001 "$work/catalog/sys/app.bin"; } | cmp -s - "$work/rest" || fail "the rest of sys/app.bin is wrong"
# A closed span: 206, the marker, then just those bytes.
status=$(https -b "$work/jar" -w '%{http_code}' -H 'Range: bytes=1000-1999' --data f=1 -D "$work/span.head" \
  -o "$work/span" "${public}script/get.php")
[ "$status" = 206 ] || fail "a fetch of a closed span answered $status"
grep -qi '^Content-Range: bytes 1000-1999/200000' "$work/span.head" || fail "span fetch: $(cat "$work/span.head")"
{ printf BF; head -c 2000 "$work/catalog/sys/app.bin" | tail -c 1000; } | cmp -s - "$work/span" ||
  fail "the span of sys/app.bin is wrong"
# The large file's block map: 40 bytes and 12 for each of its 318 blocks of 4 KiB.
status=$(https -b "$work/jar" -w '%{http_code}' --data f=2 -o "$work/large.map" "${public}script/map.php")
[ "$status" = 200 ] || fail "the block map answered $status"
[ "$(head -c 4 "$work/large.map")" = MXBM ] && [ "$(stat -c %s "$work/large.map")" = 3856 ] ||
  fail "the block map is not one of zz-large.bin"
https -b "$work/jar" --data f=-1 -o /dev/null "${public}script/get.php"

# The manual.
run "$work/card" --manual "$work/saved" >"$work/manual.out" 2>&1 || fail "manual: $(cat "$work/manual.out")"
cmp "$work/manual.pdf" "$work/saved/manual.pdf" || fail "manual not saved"

# Registration: the details, the mail with the public link, its page, its
# button, and the run after it.
run "$work/new-card" --no-notify --accept-policy --registration "$work/owner.txt" >"$work/reg.out" 2>&1 ||
  fail "registration: $(cat "$work/reg.out")"
link=$(grep -ho 'https://[^[:space:]]*confirm\.php?token=[0-9a-f]*' "$work"/mail/*.eml | head -n 1)
case "$link" in "${public}script/confirm.php?token="*) ;; *) fail "mail link: $link" ;; esac
page=$(https "$link")
echo "$page" | grep -q '<form method="post" action="confirm.php">' || fail "confirmation page: $page"
run "$work/new-card" --no-notify >"$work/waiting.out" 2>&1 || true
[ ! -e "$work/new-card/readme.txt" ] || fail "opening the link alone confirmed the device"
reply=$(https --data "token=${link##*token=}" "${public}script/confirm.php")
case "$reply" in "Thank you"*) ;; *) fail "confirm button: $reply" ;; esac
run "$work/new-card" --no-notify >"$work/run3.out" 2>&1 || fail "run after confirmation: $(cat "$work/run3.out")"
cmp "$work/catalog/sys/app.bin" "$work/new-card/sys/app.bin" || fail "new card not brought up to date"

# The requests came through nginx, and nothing named the server's own port.
grep -q '"GET /client/meridax.exe" 200' "$work/nginx/logs/meridax.access.log" || fail "client download not via nginx"
grep -q '"GET /manual/manual.pdf" 200' "$work/nginx/logs/meridax.access.log" || fail "manual not via nginx"
grep -q '"POST /script/confirm.php" 200' "$work/nginx/logs/meridax.access.log" || fail "confirmation not via nginx"
if grep -rq ":$backend/" "$work"/*.out "$work/mail"; then fail "the server's own port was handed out"; fi
# nginx's log keeps no token.
if grep -q 'token=' "$work/nginx/logs/meridax.access.log"; then fail "a token in nginx's log"; fi
echo "every flow went through nginx at $public and $downloads"
