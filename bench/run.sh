#!/usr/bin/env bash
# Downloads the same file from a local nginx with VaDM's engine (8 connections), aria2c
# (-x 8 -s 8) and curl (one connection), once without and once with a per-connection
# limit_rate, and prints wall time, throughput, CPU time and peak memory side by side, with
# ratios against aria2c. Every output is compared with the served file.
#
#   bench/run.sh                 256 MiB, limit 8m per connection
#   SIZE_MIB=1024 LIMIT=4m bench/run.sh
#
# Needs nginx, aria2c, curl and GNU time (/usr/bin/time); builds vadm_bench_job in
# $BUILD_DIR (default build-bench, Release).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
SIZE_MIB="${SIZE_MIB:-256}"
LIMIT="${LIMIT:-8m}"
CONNECTIONS=8
# VaDM's peak memory is also measured on these sizes, to show that it does not grow with them.
MEMORY_SIZES_MIB="${MEMORY_SIZES_MIB:-64 1024}"

for tool in /usr/sbin/nginx aria2c curl /usr/bin/time python3 cmp; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target vadm_bench_job -j 3 >/dev/null
JOB="$BUILD_DIR/bench/vadm_bench_job"

WORK="$(mktemp -d /tmp/vadm-bench-XXXXXX)"
NGINX_PID=""
cleanup() {
    if [[ -n "$NGINX_PID" ]]; then kill "$NGINX_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root" "$WORK/nginx/temp" "$WORK/out"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
PLAIN_PORT="$(free_port)"
LIMITED_PORT="$(free_port)"

# The same layout as the tests' nginx fixture: everything in a folder of its own, one worker,
# sendfile, the files of one root; a second server on another port adds the per-connection
# limit.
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
        listen 127.0.0.1:$PLAIN_PORT;
        root $WORK/root;
    }
    server {
        listen 127.0.0.1:$LIMITED_PORT;
        root $WORK/root;
        location / { limit_rate $LIMIT; }
    }
}
EOF
/usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" \
    -g "daemon off;" &
NGINX_PID=$!
for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$PLAIN_PORT),1)" \
        2>/dev/null; then break; fi
    sleep 0.05
done

make_file() {  # name, MiB
    head -c "$(( $2 * 1048576 ))" /dev/urandom >"$WORK/root/$1"
}

# Runs one client under GNU time; prints "wall_s cpu_s peak_kib".
measure() {  # output file, command...
    local out="$1"; shift
    rm -f "$out" "$out.vdm.json" "$out.aria2"
    sync
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/client.log" 2>&1 || {
        echo "client failed: $*" >&2; tail -5 "$WORK/client.log" >&2; exit 1; }
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0;
                                   for (i = 1; i <= n; i++) w = w * 60 + p[i] }
        /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
        END { printf "%.3f %.3f %d\n", w, u + s, m }' "$WORK/time.txt"
}

check() {  # served name, output
    cmp -s "$WORK/root/$1" "$2" || { echo "output of $2 differs from the served file" >&2; exit 1; }
}

run_vadm() { measure "$2" "$JOB" "$1" "$2" --connections "$CONNECTIONS" "${@:3}"; }
run_aria2() {
    measure "$2" aria2c -x "$CONNECTIONS" -s "$CONNECTIONS" --file-allocation=trunc \
        --allow-overwrite=true --auto-file-renaming=false --summary-interval=0 -q \
        -d "$(dirname "$2")" -o "$(basename "$2")" "$1"
}
run_curl() { measure "$2" curl -sS -o "$2" "$1"; }

report() {  # title, size MiB, then "name wall cpu peak" lines on stdin
    local title="$1" size="$2"
    echo
    echo "== $title ($size MiB)"
    awk -v size="$size" '
        { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; peak[NR] = $4
          if ($1 == "aria2c") ref = NR }
        END {
            printf "%-9s %9s %11s %9s %11s %10s | %8s %8s %8s\n", "client", "wall s",
                   "MiB/s", "CPU s", "CPU s/GiB", "peak MiB", "speed", "CPU", "memory"
            for (i = 1; i <= NR; i++) {
                tput = size / wall[i]; per = cpu[i] / (size / 1024)
                printf "%-9s %9.2f %11.1f %9.2f %11.2f %10.1f | %7.2fx %7.2fx %7.2fx\n",
                       name[i], wall[i], tput, cpu[i], per, peak[i] / 1024,
                       (size / wall[i]) / (size / wall[ref]), cpu[i] / cpu[ref],
                       peak[i] / peak[ref]
            }
            print "(ratios against aria2c: speed above 1 is faster, CPU and memory below 1 use less)"
        }'
}

echo "VaDM engine benchmark: $SIZE_MIB MiB from nginx on loopback, $CONNECTIONS connections"
echo "CPU: $(nproc) logical processors; per-connection limit $LIMIT"
make_file bench.bin "$SIZE_MIB"

for mode in unthrottled throttled; do
    port=$PLAIN_PORT
    [[ $mode == throttled ]] && port=$LIMITED_PORT
    url="http://127.0.0.1:$port/bench.bin"
    results=""
    # vadm-32m: segments of 32 MiB, one per connection as aria2c splits the file; nginx lets
    # every new request start with a burst of one second's worth, which favours the default
    # 4 MiB segments under a limit.
    for client in vadm vadm-32m aria2c curl; do
        out="$WORK/out/$client.bin"
        case $client in
            vadm) line="$(run_vadm "$url" "$out")" ;;
            vadm-32m) line="$(run_vadm "$url" "$out" --chunk-mb 32)" ;;
            aria2c) line="$(run_aria2 "$url" "$out")" ;;
            curl) line="$(run_curl "$url" "$out")" ;;
        esac
        check bench.bin "$out"
        rm -f "$out"
        results+="$client $line"$'\n'
    done
    title="$mode"
    [[ $mode == throttled ]] && title="throttled to $LIMIT per connection"
    printf '%s' "$results" | report "$title" "$SIZE_MIB"
    if [[ $mode == throttled ]]; then
        limit_mib=$(python3 -c "
v='$LIMIT'.lower(); f={'k':1/1024,'m':1,'g':1024}.get(v[-1],1/1048576)
print(float(v.rstrip('kmg'))*f)")
        for name in vadm vadm-32m; do
            wall=$(printf '%s' "$results" | awk -v n="$name" '$1==n {print $2}')
            python3 -c "
size=$SIZE_MIB; wall=$wall; cap=$CONNECTIONS*$limit_mib
print(f'$name reached {size/wall:.1f} MiB/s = {100*size/wall/cap:.0f} % of {cap:.0f} MiB/s '
      f'($CONNECTIONS x $LIMIT)')"
        done
    fi
done

echo
echo "== VaDM peak memory by file size (unthrottled)"
for size in $MEMORY_SIZES_MIB; do
    make_file "mem-$size.bin" "$size"
    out="$WORK/out/mem.bin"
    read -r wall cpu peak < <(run_vadm "http://127.0.0.1:$PLAIN_PORT/mem-$size.bin" "$out")
    check "mem-$size.bin" "$out"
    rm -f "$out" "$WORK/root/mem-$size.bin"
    awk -v size="$size" -v wall="$wall" -v cpu="$cpu" -v peak="$peak" 'BEGIN {
        printf "%6d MiB: peak %.1f MiB, %.2f s, CPU %.2f s\n", size, peak / 1024, wall, cpu }'
done
