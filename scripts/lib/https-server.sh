# An nginx serving a folder over HTTPS on 127.0.0.1, with a CA made for the
# run. Sourced by scripts/demo, scripts/pictures and the delivery benchmark.
#
#   https_server_start DOCROOT STATEDIR [EXTRA_SERVER_CONFIG]
#       makes STATEDIR/ca.crt and a certificate for localhost and 127.0.0.1,
#       starts nginx in the foreground on a free port and waits until it
#       listens. Sets HTTPS_PORT, HTTPS_PID, HTTPS_CA and HTTPS_URL
#       ("https://localhost:PORT/").
#   https_server_stop
#       stops that nginx by its PID.

https_free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$(( 20000 + RANDOM % 30000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
    tries=$((tries + 1))
  done
  return 1
}

https_make_certificates() {
  local dir=$1
  [ -f "$dir/server.crt" ] && return 0
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" -days 2 -subj "/CN=krshell Run CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$dir/openssl.log" >&2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=localhost" \
    2>>"$dir/openssl.log" >&2
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -out "$dir/server.crt" -days 2 -extfile "$dir/server.ext" \
    2>>"$dir/openssl.log" >&2
}

https_server_start() {
  local docroot dir extra=${3:-} user="" attempt
  docroot=$(cd "$1" && pwd)
  mkdir -p "$2/tmp"
  dir=$(cd "$2" && pwd)
  https_make_certificates "$dir" || { echo "openssl failed, see $dir/openssl.log" >&2; return 1; }
  [ "$(id -u)" -eq 0 ] && user="user root;"

  for attempt in 1 2 3 4 5; do
    HTTPS_PORT=$(https_free_port) || { echo "no free port" >&2; return 1; }
    cat >"$dir/nginx.conf" <<CONF
$user
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  log_format krrun '\$connection \$server_protocol "\$request" \$status \$body_bytes_sent';
  access_log $dir/access.log krrun;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  types { text/plain txt; application/json json; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$HTTPS_PORT ssl http2;
    server_name localhost;
    ssl_certificate $dir/server.crt;
    ssl_certificate_key $dir/server.key;
    root $docroot;
    location / { }
$extra
  }
}
CONF
    nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' \
      >>"$dir/nginx.out" 2>&1 &
    HTTPS_PID=$!
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$HTTPS_PID" 2>/dev/null; then break; fi
      if (exec 3<>"/dev/tcp/127.0.0.1/$HTTPS_PORT") 2>/dev/null; then
        HTTPS_CA=$dir/ca.crt
        HTTPS_URL="https://localhost:$HTTPS_PORT/"
        return 0
      fi
      sleep 0.1
    done
    https_server_stop
  done
  echo "nginx did not start, see $dir/error.log" >&2
  return 1
}

https_server_stop() {
  if [ -n "${HTTPS_PID:-}" ] && kill -0 "$HTTPS_PID" 2>/dev/null; then
    kill "$HTTPS_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      kill -0 "$HTTPS_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$HTTPS_PID" 2>/dev/null || true
    wait "$HTTPS_PID" 2>/dev/null || true
  fi
  HTTPS_PID=
}
