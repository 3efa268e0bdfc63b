#!/usr/bin/env bash
# Runs the standard load shapes against a freshly started chat-server each and writes the table
# into bench/RESULTS.md. Each server runs headless in a network namespace of its own when the
# system allows one (as root), so that port 1234 is its own; otherwise on this host's loopback,
# where port 1234 must be free.
#
#   bench/run-shapes.sh [BUILD_DIR]        (default: build-bench, else build)
#
# Environment: SERVER_LOG=FILE keeps the server's debug output (default: /dev/null);
# PERF=DIR records a perf profile of the server for each shape into DIR;
# SHAPES="name ..." runs only these shapes (chat100, chat1000, login10000).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/serverlib.sh

# One shape, inside its namespace: start the server, run the generator, stop the server.
if [ "${1:-}" = --inside ]; then
    shift
    build=$1 name=$2
    shift 2
    start_server "$build/server/chat-server" "${SERVER_LOG:-/dev/null}"
    if [ -n "${PERF:-}" ]; then
        perf record -q -e cpu-clock -g -p "$server" -o "$PERF/$name.data" 2>/dev/null &
        perf=$!
    fi
    rc=0
    "$build/bench/loadgen" --server-pid "$server" --row "$@" || rc=$?
    [ -n "${PERF:-}" ] && kill -INT "$perf" && wait "$perf" || true
    stop_server
    exit $rc
fi

build=${1:-}
if [ -z "$build" ]; then
    if [ -x build-bench/bench/loadgen ]; then build=build-bench; else build=build; fi
fi
build=$(cd "$build" && pwd)
for program in server/chat-server bench/loadgen; do
    [ -x "$build/$program" ] || { echo "no $build/$program: build first" >&2; exit 1; }
done

isolate=()
if unshare -n true 2>/dev/null; then
    isolate=(unshare -n)
elif (exec 3<>/dev/tcp/127.0.0.1/1234) 2>/dev/null; then
    echo "port 1234 is taken and no network namespace can be made" >&2
    exit 1
fi

declare -A shapes=(
    [chat100]="--users 100 --senders 1 --messages 20000"
    [chat1000]="--users 1000 --senders 10 --messages 1000"
    [login10000]="--users 10000 --senders 0 --timeout 600"
)
rows=()
for name in ${SHAPES:-chat100 chat1000 login10000}; do
    echo "== $name: ${shapes[$name]}" >&2
    output=$("${isolate[@]}" "$root/bench/run-shapes.sh" --inside "$build" "$name" ${shapes[$name]}) ||
        echo "== $name did not complete" >&2
    echo "$output" >&2
    rows+=("$(grep '^|' <<<"$output" || echo "| $name | did not complete |")")
done

machine=$(machine_description "$build/server/chat-server" "$build")
{
    echo "<!-- shapes:begin -->"
    echo "Measured $(date -u +%Y-%m-%d) on $machine; server output to ${SERVER_LOG:-/dev/null}."
    echo
    echo "| users | senders x messages | logins/s | all joined after (s) | delivered frames/s |" \
        "latency p50 / p99 / max (ms) | server KiB per user | busiest generator thread (logins / messages) |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo "<!-- shapes:end -->"
} >"$build/shapes.md"

write_section shapes "$build/shapes.md" bench/RESULTS.md
