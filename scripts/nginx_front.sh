# Sourced: Debian's nginx in front of a meridax-server, on 127.0.0.1, with a
# prefix and configuration of its own in a folder (never the system
# service). The site is server/deploy/nginx.conf as shipped, but for what a
# loopback run cannot have: it listens on 127.0.0.1 at the ports given, logs
# into the folder, and passes to the server's port. Without a TLS port the
# site's HTTPS server speaks plain HTTP at PORT (no certificate, no Secure
# cookie flag) and its plain HTTP server takes a free port of its own; with
# one, the HTTPS server speaks TLS there with a certificate for 127.0.0.1
# made in DIR/tls (DIR/tls/cert.pem, to be trusted by the clients) and the
# plain HTTP server listens at PORT.
#
#   nginx_front_start DIR PORT BACKEND_PORT [TLS_PORT]   starts it, waits until it answers
#   nginx_front_stop DIR                                 stops it
#
# Needs: nginx (nginx-light), curl, openssl for TLS.

nginx_front_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

nginx_front_start() {
  local dir=$1 port=$2 backend=$3 tls_port=${4:-}
  mkdir -p "$dir/logs" "$dir/temp"
  # Workers run as nobody when started by root: they must reach the folder.
  chmod 755 "$dir" "$dir/logs" "$dir/temp"
  local main_listen plain_port certificate=() health
  if [ -n "$tls_port" ]; then
    mkdir -p "$dir/tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
      -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" 2>/dev/null || return 1
    main_listen="listen 127.0.0.1:$tls_port ssl;"
    plain_port=$port
    certificate=(-e "s#^\(\s*\)ssl_certificate .*#\1ssl_certificate $dir/tls/cert.pem;#"
      -e "s#^\(\s*\)ssl_certificate_key .*#\1ssl_certificate_key $dir/tls/key.pem;#")
    health="https://127.0.0.1:$tls_port/healthz"
  else
    main_listen="listen 127.0.0.1:$port;"
    plain_port=$(nginx_front_free_port) || return 1
    certificate=(-e "/^\s*ssl_certificate/d" -e "/proxy_cookie_flags/d")
    health="http://127.0.0.1:$port/healthz"
  fi
  sed -e "/^\s*listen \[::\]/d" \
    -e "s/^\(\s*\)listen 443 ssl;/\1$main_listen/" \
    -e "s/^\(\s*\)listen 80;/\1listen 127.0.0.1:$plain_port;/" \
    "${certificate[@]}" \
    -e "s#access_log /var/log/nginx/meridax.access.log#access_log $dir/logs/meridax.access.log#" \
    -e "s/server 127.0.0.1:8731;/server 127.0.0.1:$backend;/" \
    "$nginx_front_repo/server/deploy/nginx.conf" >"$dir/site.conf"
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user nobody nogroup;"
  cat >"$dir/nginx.conf" <<CONF
$user
daemon on;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  include $dir/site.conf;
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -t -q || return 1
  nginx -p "$dir" -c "$dir/nginx.conf" || return 1
  local i
  for i in $(seq 1 100); do
    [ "$(curl -s --cacert "$dir/tls/cert.pem" --max-time 2 "$health" 2>/dev/null)" = "ok" ] && return 0
    sleep 0.1
  done
  echo "nginx at $health does not reach the server:" >&2
  cat "$dir/logs/error.log" >&2
  return 1
}

nginx_front_stop() {
  local dir=$1 pid
  pid=$(cat "$dir/nginx.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
}

# A port on 127.0.0.1 that nothing listens on now: the kernel's choice when
# python3 is there, else one at random that refuses a connection.
nginx_front_free_port() {
  if command -v python3 >/dev/null; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    return
  fi
  local port i
  for i in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  return 1
}
