# Sourced by scripts/demo: a second, unregistered device. The console accepts
# the privacy policy, sends the owner's details from a file, the server writes
# the confirmation e-mail, its link confirms the device, and the next run
# brings the new card up to date. Uses the demo's $work, $repo, $catalog and
# start_server.

source "$repo/scripts/lib/server.sh"
new_card="$work/new-card"
mkdir -p "$new_card"
printf 'serial=200000001\r\r\npass=fresh-device\r\r\n' >"$new_card/pass.ini"
printf 'U 200000001:fresh-device\n' >>"$work/accounts"
cat >"$work/owner.txt" <<'DETAILS'
name=Hanako Yamada
company=Alpine Survey Ltd.
distributor=Mountain Gear Shop
zip=3900001
address1=1-2-3 Chuo
address2=Matsumoto, Nagano
phone=+81 263 00 0000
fax=+81 263 00 0001
email=hanako@example.org
DETAILS

run_new_device() {
  local status=0
  console_run "$new_card" "$url" "$@" || status=$?
  echo "(console exit status $status)"
}

start_server --mail-dir "$work/mail" --registrations "$work/registrations"
echo "== a new device, not registered yet: the console accepts the policy and sends"
echo "   the owner's details from $work/owner.txt"
run_new_device --accept-policy --registration "$work/owner.txt"
echo
echo "== the server's confirmation e-mail:"
cat "$work"/mail/*.eml
link=$(grep -o 'http://[^[:space:]]*confirm\.php?token=[0-9a-f]*' "$work"/mail/*.eml | head -n 1)
echo
echo "== the owner opens the link, which shows a page with a button, and presses it:"
curl -s "$link" | grep -o '<button[^<]*</button>'
curl -s --data "token=${link##*token=}" "${link%%\?*}"
echo
echo "== the next update run brings the new card up to date"
run_new_device
(cd "$new_card" && find . -type f | sort | sed 's/^\.\///')
echo
