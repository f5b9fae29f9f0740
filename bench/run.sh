#!/usr/bin/env bash
# Downloads the same file from a local nginx with VaDM's engine (8 connections), aria2c
# (-x 8 -s 8), curl (one connection) and the machine's ceiling (eight curl processes, each
# fetching one eighth with a range into a file of its own), once without and once with a
# per-connection limit_rate, and prints wall time, throughput, CPU time, context switches and
# peak memory side by side, with ratios against aria2c. Every output is compared with the
# served file. Then VaDM's peak memory, CPU and resume-metadata saves by file size, and many
# downloads at once with the slowest /health answer meanwhile.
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
MEMORY_SIZES_MIB="${MEMORY_SIZES_MIB:-256 2048}"
# The segment length of that part: small segments mean many saves and many requests.
FLAT_CHUNK_MB="${FLAT_CHUNK_MB:-1}"
# Many downloads at once, while the browser-integration endpoint answers /health.
MANY_JOBS="${MANY_JOBS:-50}"
MANY_MIB="${MANY_MIB:-64}"

for tool in /usr/sbin/nginx aria2c curl /usr/bin/time python3 cmp; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" >/dev/null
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

# Runs one client under GNU time; prints "wall_s cpu_s peak_kib context_switches".
measure() {  # output file, command...
    local out="$1"; shift
    rm -f "$out" "$out".* "$out.vdm.json" "$out.aria2"
    sync
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >"$WORK/client.log" 2>&1 || {
        echo "client failed: $*" >&2; tail -5 "$WORK/client.log" >&2; exit 1; }
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0;
                                   for (i = 1; i <= n; i++) w = w * 60 + p[i] }
        /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
        /Voluntary context switches/ { v = $2 } /Involuntary context switches/ { iv = $2 }
        END { printf "%.3f %.3f %d %d\n", w, u + s, m, v + iv }' "$WORK/time.txt"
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
# The ceiling: eight curl processes, each fetching one eighth of the file with a range into a
# part file of its own; the parts are joined only after the clock has stopped.
run_ceiling() {  # url, output, size in bytes
    local url="$1" out="$2" size="$3"
    local script="" part=$(( ($3 + CONNECTIONS - 1) / CONNECTIONS ))
    for i in $(seq 0 $(( CONNECTIONS - 1 ))); do
        local first=$(( i * part )) last=$(( (i + 1) * part - 1 ))
        (( last >= size )) && last=$(( size - 1 ))
        script+="curl -sS -r $first-$last -o '$out.$i' '$url' & "
    done
    measure "$out" bash -c "${script} wait"
    for i in $(seq 0 $(( CONNECTIONS - 1 ))); do cat "$out.$i"; done >"$out"
    rm -f "$out".[0-9]*
}

report() {  # title, size MiB, then "name wall cpu peak" lines on stdin
    local title="$1" size="$2"
    echo
    echo "== $title ($size MiB)"
    awk -v size="$size" '
        { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; peak[NR] = $4; csw[NR] = $5
          if ($1 == "aria2c") ref = NR }
        END {
            printf "%-9s %9s %11s %9s %11s %10s %10s | %8s %8s %8s\n", "client", "wall s",
                   "MiB/s", "CPU s", "CPU s/GiB", "csw/GiB", "peak MiB", "speed", "CPU",
                   "memory"
            for (i = 1; i <= NR; i++) {
                tput = size / wall[i]; per = cpu[i] / (size / 1024)
                printf "%-9s %9.2f %11.1f %9.2f %11.2f %10d %10.1f | %7.2fx %7.2fx %7.2fx\n",
                       name[i], wall[i], tput, cpu[i], per, csw[i] / (size / 1024), peak[i] / 1024,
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
    for client in vadm vadm-32m aria2c curl ceiling; do
        out="$WORK/out/$client.bin"
        case $client in
            vadm) line="$(run_vadm "$url" "$out")" ;;
            vadm-32m) line="$(run_vadm "$url" "$out" --chunk-mb 32)" ;;
            aria2c) line="$(run_aria2 "$url" "$out")" ;;
            curl) line="$(run_curl "$url" "$out")" ;;
            ceiling) line="$(run_ceiling "$url" "$out" $(( SIZE_MIB * 1048576 )))" ;;
        esac
        check bench.bin "$out"
        rm -f "$out"
        results+="$client $line"$'\n'
    done
    title="$mode"
    [[ $mode == throttled ]] && title="throttled to $LIMIT per connection"
    printf '%s' "$results" | report "$title" "$SIZE_MIB"
    if [[ $mode == unthrottled ]]; then
        printf '%s' "$results" | awk '$1 == "ceiling" { c = $2 } { w[$1] = $2 }
            END { for (n in w) if (n ~ /^vadm/) printf "%s reached %.0f %% of the ceiling\n",
                                                   n, 100 * c / w[n] }'
    fi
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
echo "== VaDM by file size (unthrottled, chunk_size_mb $FLAT_CHUNK_MB)"
for size in $MEMORY_SIZES_MIB; do
    make_file "mem-$size.bin" "$size"
    out="$WORK/out/mem.bin"
    url="http://127.0.0.1:$PLAIN_PORT/mem-$size.bin"
    read -r wall cpu peak csw < <(run_vadm "$url" "$out" --chunk-mb "$FLAT_CHUNK_MB")
    check "mem-$size.bin" "$out"
    awk -v size="$size" -v wall="$wall" -v cpu="$cpu" -v peak="$peak" -v csw="$csw" 'BEGIN {
        printf "%6d MiB: peak %.1f MiB, %.2f s, CPU %.2f s = %.2f s/GiB, %d context switches/GiB\n",
               size, peak / 1024, wall, cpu, cpu / (size / 1024), csw / (size / 1024) }'
    # Once more under strace, for the metadata saves (renames of the ".vdm.json.tmp") and the
    # syncs of the output before them: a save that records bytes must come after a sync.
    if command -v strace >/dev/null; then
        rm -f "$out" "$out.vdm.json"
        start=$(date +%s.%N)
        strace -f -qq -y --seccomp-bpf -e trace=rename,renameat,renameat2,fdatasync,fsync \
            -o "$WORK/strace.txt" "$JOB" "$url" "$out" --connections "$CONNECTIONS" \
            --chunk-mb "$FLAT_CHUNK_MB" >/dev/null
        end=$(date +%s.%N)
        check "mem-$size.bin" "$out"
        awk -v out="$out" -v wall="$(python3 -c "print($end-$start)")" '
            index($0, "fdatasync(") && index($0, "<" out ">") && !/= -1/ { synced = 1; syncs++ }
            /rename/ && index($0, out ".vdm.json.tmp") { saves++; if (!synced && saves > 1) bare++; synced = 0 }
            END { printf "        metadata saves %d (%.1f/s over %.1f s), output syncs %d, " \
                         "later saves without a sync of the output before them %d\n",
                         saves, saves / wall, wall, syncs, bare }' "$WORK/strace.txt"
    fi
    rm -f "$out" "$out.vdm.json" "$WORK/root/mem-$size.bin"
done

echo
echo "== $MANY_JOBS downloads of $MANY_MIB MiB at once, $CONNECTIONS connections each, /health asked every 20 ms"
make_file many.bin "$MANY_MIB"
mkdir -p "$WORK/out/many"
HEALTH_PORT="$(free_port)"
/usr/bin/time -v -o "$WORK/time.txt" "$JOB" "http://127.0.0.1:$PLAIN_PORT/many.bin" \
    "$WORK/out/many/many.bin" --connections "$CONNECTIONS" --jobs "$MANY_JOBS" \
    --health-port "$HEALTH_PORT" >"$WORK/client.log" 2>&1 || {
    echo "the jobs failed" >&2; tail -5 "$WORK/client.log" >&2; exit 1; }
for i in $(seq 0 $(( MANY_JOBS - 1 ))); do check many.bin "$WORK/out/many/many.bin.$i"; done
grep '^health:' "$WORK/client.log"
awk -F': ' -v total="$(( MANY_JOBS * MANY_MIB ))" '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    END { printf "all %d outputs identical; %.2f s, %.0f MiB/s together, CPU %.2f s/GiB, peak %.1f MiB\n",
                 total / '"$MANY_MIB"', w, total / w, (u + s) / (total / 1024), m / 1024 }' "$WORK/time.txt"
rm -rf "$WORK/out/many" "$WORK/root/many.bin"
