#!/usr/bin/env bash
# Counts the rewrites of "downloads.json" while many downloads run at once: a list of RECORDS
# records (about 3.5 MB of text for 5,000), DOWNLOADS jobs sharing its store, each fetching
# SIZE_MIB MiB from the tests' local server, which sends every connection's reply slowly, so
# that the jobs run side by side for a while. Prints the rewrites per second while all ran,
# and how long a holder of the store's lock waited for it meanwhile.
#
#   bench/store_saves.sh                      5,000 records, 20 downloads of 32 MiB
#   RECORDS=1000 DOWNLOADS=5 bench/store_saves.sh
#
# Needs python3; builds store_saves_bench in $BUILD_DIR (default build-bench, Release), or runs
# the one given as $BENCH.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
RECORDS="${RECORDS:-5000}"
DOWNLOADS="${DOWNLOADS:-20}"
SIZE_MIB="${SIZE_MIB:-32}"
PIECE_DELAY_MS="${PIECE_DELAY_MS:-50}"

for tool in python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [[ -z "${BENCH:-}" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" --target store_saves_bench -j 3 >/dev/null
    BENCH="$BUILD_DIR/bench/store_saves_bench"
fi

WORK="$(mktemp -d /tmp/vadm-saves-bench-XXXXXX)"
SERVER_PID=""
cleanup() {
    if [[ -n "$SERVER_PID" ]]; then kill "$SERVER_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/out"

# The tests' scriptable server: it runs while its standard input stays open, and prints its
# ports once it listens. Each reply comes in pieces of 64 KiB, PIECE_DELAY_MS apart.
mkfifo "$WORK/server-input"
python3 "$ROOT/tests/servers/test_server.py" --log "$WORK/server.log" \
    <"$WORK/server-input" >"$WORK/ports" &
SERVER_PID=$!
exec 3>"$WORK/server-input"
for _ in $(seq 100); do [[ -s "$WORK/ports" ]] && break; sleep 0.05; done
PORT="$(python3 -c "import json; print(json.load(open('$WORK/ports'))['http'][0])")"
URL="http://127.0.0.1:$PORT/file.bin?size=$(( SIZE_MIB * 1048576 ))&piece=65536&piece_delay_ms=$PIECE_DELAY_MS"

echo "Rewrites of downloads.json: $DOWNLOADS downloads of $SIZE_MIB MiB at once," \
    "64 KiB every $PIECE_DELAY_MS ms per connection"
# The engine's console lines go to the log; the bench's own lines start as below.
"$BENCH" "$URL" "$WORK/out" --records "$RECORDS" --downloads "$DOWNLOADS" \
    >"$WORK/bench.log" 2>&1 || {
    echo "the bench failed:" >&2; tail -20 "$WORK/bench.log" >&2; exit 1; }
grep -E '^(store|while all ran|whole run)' "$WORK/bench.log"
# Every download is checked against the server's bytes (byte i is i % 251).
python3 - "$WORK/out" "$DOWNLOADS" "$(( SIZE_MIB * 1048576 ))" <<'CHECK'
import sys
folder, downloads, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
expected = (bytes(range(251)) * (size // 251 + 1))[:size]
for i in range(downloads):
    with open(f"{folder}/{i}.bin", "rb") as f:
        if f.read() != expected:
            sys.exit(f"download {i} differs from the served bytes")
CHECK
