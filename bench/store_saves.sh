#!/usr/bin/env bash
# Counts the rewrites of "downloads.json" while many downloads run at once: a list of RECORDS
# records (about 3 MB of text for 5,000), DOWNLOADS jobs sharing its store, each fetching
# SIZE_MIB MiB from a local nginx that limits every connection to LIMIT, so that the jobs run
# side by side for a while. Prints the rewrites per second while all of them ran.
#
#   bench/store_saves.sh                      5,000 records, 20 downloads of 32 MiB, 768k
#   RECORDS=1000 DOWNLOADS=5 bench/store_saves.sh
#
# Needs nginx; builds store_saves_bench in $BUILD_DIR (default build-bench, Release), or runs
# the one given as $BENCH.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
RECORDS="${RECORDS:-5000}"
DOWNLOADS="${DOWNLOADS:-20}"
SIZE_MIB="${SIZE_MIB:-32}"
LIMIT="${LIMIT:-768k}"

for tool in /usr/sbin/nginx python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [[ -z "${BENCH:-}" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" --target store_saves_bench -j 3 >/dev/null
    BENCH="$BUILD_DIR/bench/store_saves_bench"
fi

WORK="$(mktemp -d /tmp/vadm-saves-bench-XXXXXX)"
NGINX_PID=""
cleanup() {
    if [[ -n "$NGINX_PID" ]]; then kill "$NGINX_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root" "$WORK/nginx/temp" "$WORK/out"

PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
USER_LINE=""
if [[ "$(id -u)" == 0 ]]; then USER_LINE="user $(id -un) $(id -gn);"; fi
cat >"$WORK/nginx/nginx.conf" <<EOF
$USER_LINE
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $WORK/nginx/temp/body;
    proxy_temp_path $WORK/nginx/temp/proxy;
    fastcgi_temp_path $WORK/nginx/temp/fastcgi;
    uwsgi_temp_path $WORK/nginx/temp/uwsgi;
    scgi_temp_path $WORK/nginx/temp/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/root;
        location / { limit_rate $LIMIT; }
    }
}
EOF
/usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" \
    -g "daemon off;" &
NGINX_PID=$!
for _ in $(seq 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1',$PORT),1)" 2>/dev/null
    then break; fi
    sleep 0.05
done
head -c "$(( SIZE_MIB * 1048576 ))" /dev/urandom >"$WORK/root/file.bin"

echo "Rewrites of downloads.json: $DOWNLOADS downloads of $SIZE_MIB MiB at once, $LIMIT per connection"
# The engine's console lines go to the log; the bench's own lines start as below.
"$BENCH" "http://127.0.0.1:$PORT/file.bin" "$WORK/out" --records "$RECORDS" \
    --downloads "$DOWNLOADS" >"$WORK/bench.log" 2>&1 || {
    echo "the bench failed:" >&2; tail -20 "$WORK/bench.log" >&2; exit 1; }
grep -E '^(store|while all ran|whole run)' "$WORK/bench.log"
for i in $(seq 0 $(( DOWNLOADS - 1 ))); do
    cmp -s "$WORK/root/file.bin" "$WORK/out/$i.bin" || {
        echo "download $i differs from the served file" >&2; exit 1; }
done
