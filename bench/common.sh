# Shell helpers that bench/run and bench/link share: the bench account, cards,
# the console and curl runs, and timing. Source it after scripts/lib/server.sh
# with `work` set to the run's temporary folder and `rounds` to the number of
# runs a case.

serial=123456789
password=bench-pass
login="serial=$serial&pwd=$password&notify=1&clientversion=308"
printf '%s:%s\n' "$serial" "$password" >"$work/accounts"

now_us() { echo $(($(date +%s%N) / 1000)); }

# start_server NAME CATALOG [MANIFEST]: sets url_NAME.
start_server() {
  local name=$1 catalog=$2 manifest=${3:-}
  server_launch "$work/server-$name.url" /dev/null --catalog "$catalog" --accounts "$work/accounts" --store "$work/state-$name.db" \
    --log-dir "$work/server-logs-$name" ${manifest:+--manifest "$manifest"} ||
    { echo "server $name did not start"; exit 1; }
  printf -v "url_$name" '%s' "$server_url"
}

# new_card DIR: an empty card that knows the login.
new_card() {
  rm -rf "$1"
  mkdir -p "$1"
  printf 'serial=%s\r\r\npass=%s\r\r\n' "$serial" "$password" >"$1/pass.ini"
}

# Empties a card but for its pass.ini.
clear_card() { find "$1" -mindepth 1 -maxdepth 1 ! -name pass.ini -exec rm -rf {} +; }

# run_cli CARD URL: one update run of the console program; it must end with
# the card up to date.
run_cli() {
  if ! console_run "$1" "$2" >/dev/null 2>"$work/cli.err"; then
    echo "meridax-cli failed on $1:"
    cat "$work/cli.err"
    exit 1
  fi
}

# curl_config FILE URL COUNT OUTDIR: the requests of a fetch run, one curl
# operation each: the update check, f=0..COUNT-1 and the end of session.
curl_config() {
  local file=$1 url=$2 count=$3 out=$4 i
  {
    printf 'url = "%sscript/update.php"\ndata = "%s"\ncookie = ""\noutput = "/dev/null"\n' "$url" "$login"
    for ((i = 0; i < count; i++)); do
      printf 'next\nurl = "%sscript/get.php"\ndata = "f=%d"\ncookie = ""\noutput = "%s/%d.bin"\n' "$url" "$i" "$out" "$i"
    done
    printf 'next\nurl = "%sscript/get.php"\ndata = "f=-1"\ncookie = ""\noutput = "/dev/null"\n' "$url"
  } >"$file"
}

run_curl() {
  if ! curl -s -S "$@" 2>"$work/curl.err"; then
    echo "curl failed:"
    cat "$work/curl.err"
    exit 1
  fi
}

# run_curl_flushed OUTDIR CURL_ARGS...: run_curl, then each file it wrote
# into OUTDIR flushed to the disk, as the update run flushes every file it
# fetches before the file takes its name.
run_curl_flushed() {
  local out=$1
  shift
  run_curl "$@"
  find "$out" -type f -exec sync {} +
}

# timed VAR CMD...: appends the wall time of CMD in microseconds to VAR.
timed() {
  local -n samples=$1
  shift
  local start end
  start=$(now_us)
  "$@"
  end=$(now_us)
  samples+=($((end - start)))
}

# stats SAMPLES...: the minimum and the median.
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%d %d", v[1], v[int((NR+1)/2)]}'; }

median() { read -r _ med <<<"$(stats "$@")"; echo "$med"; }
