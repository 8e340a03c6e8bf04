#!/usr/bin/env bash
# Compares GET /api/status on the LAN server with nginx serving the same JSON
# body on 127.0.0.1, one request per connection ("Connection: close"), both
# loaded the same way: with wrk when it is there (or can be installed from
# Debian), else with http_status_bench's own client.
#
# Run by hand only (never from the test suite or `make run`): it installs
# nginx-light (and wrk) with apt-get when missing, which needs root.
#
#   bench/nginx_compare.sh [build-dir] [seconds] [connections]
#
# SERVER_CPUS and LOAD_CPUS (taskset lists such as "2,3" and "4,5") pin both
# servers to the same cores and the load tool to others; unset, nothing is
# pinned.
set -euo pipefail

build=${1:-build}
seconds=${2:-10}
connections=${3:-64}
bench="$build/bench/http_status_bench"
if [ ! -x "$bench" ]; then
  echo "missing $bench: cmake --build $build --target http_status_bench" >&2
  exit 1
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

nginx_bin=$(command -v nginx || true)
[ -n "$nginx_bin" ] || [ ! -x /usr/sbin/nginx ] || nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  echo "installing nginx-light" >&2
  as_root apt-get install -y --no-install-recommends nginx-light >&2
  nginx_bin=/usr/sbin/nginx
  # The package starts its own service on port 80; this comparison runs its own.
  as_root systemctl stop nginx >/dev/null 2>&1 || as_root service nginx stop >/dev/null 2>&1 || true
fi
if ! command -v wrk >/dev/null; then
  as_root apt-get install -y --no-install-recommends wrk >&2 || echo "no wrk: using the bench's client" >&2
fi

server_pin=()
load_pin=()
[ -z "${SERVER_CPUS:-}" ] || server_pin=(taskset -c "$SERVER_CPUS")
[ -z "${LOAD_CPUS:-}" ] || load_pin=(taskset -c "$LOAD_CPUS")

tmp=$(mktemp -d /tmp/quorvane-nginx-XXXXXX)
ours_pid=""
nginx_pid=""
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$ours_pid" ] || kill "$ours_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Our server, in a process of its own; it runs until its standard input closes.
mkfifo "$tmp/ours.in"
"${server_pin[@]}" "$bench" --serve-status <"$tmp/ours.in" >"$tmp/ours.port" &
ours_pid=$!
exec 7>"$tmp/ours.in"
for _ in $(seq 100); do [ -s "$tmp/ours.port" ] && break; sleep 0.1; done
ours_port=$(head -n1 "$tmp/ours.port")

# The same status body for nginx.
reply=$(curl -s -i "http://127.0.0.1:$ours_port/api/status")
printf '%s' "${reply#*$'\r\n\r\n'}" >"$tmp/status.json"
echo "status body: $(wc -c <"$tmp/status.json") bytes" >&2

nginx_port=$(free_port)
mkdir -p "$tmp/logs" "$tmp/body"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/status {
      default_type application/json;
      alias $tmp/status.json;
    }
  }
}
CONF
"${server_pin[@]}" "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/api/status" >/dev/null && break; sleep 0.1; done

load() {  # name port
  local name=$1 port=$2
  if command -v wrk >/dev/null; then
    local out
    out=$("${load_pin[@]}" wrk -t2 -c"$connections" -d"${seconds}s" --latency -H 'Connection: close' "http://127.0.0.1:$port/api/status")
    local rps p99 errors
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    # Resets and refused connections show here; none is the goal.
    errors=$(awk '/Socket errors/ {sub(/^ */, ""); print}' <<<"$out")
    printf '%-8s %12s req/s   p99 %s   %s   (wrk, %s connections)\n' "$name" "$rps" "$p99" \
      "${errors:-no socket errors}" "$connections"
  else
    QUORVANE_STATUS_TARGET=$port "${load_pin[@]}" "$bench" --benchmark_filter='BM_StatusOneRequestPerConnection/real_time/threads:8$' \
      --benchmark_min_time="$seconds" --benchmark_format=console 2>/dev/null |
      awk -v name="$name" '/BM_Status/ {for (i = 1; i <= NF; i++) {if ($i ~ /^p99_us=/) p99 = $i; if ($i ~ /^req_per_s=/) rps = $i; if ($i ~ /^refused=/) refused = $i}
                              printf "%-8s %s   %s   %s   (bench client, 8 threads)\n", name, rps, p99, refused}'
  fi
}

load ours "$ours_port"
load nginx "$nginx_port"
exec 7>&-
