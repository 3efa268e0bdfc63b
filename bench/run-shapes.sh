#!/usr/bin/env bash
# Runs the standard load shapes of loadgen against freshly started chat-servers and prints their
# table (bench/results.sh puts it into bench/RESULTS.md). Each server runs headless in a network
# namespace of its own when the system allows one (as root), so that port 1234 is its own;
# otherwise on this host's loopback, where port 1234 must be free. With several servers, they take
# turns: each round runs every shape against each server in turn, so that a noisy machine treats
# them alike.
#
#   bench/run-shapes.sh [BUILD_DIR [LABEL=SERVER ...]]
#       BUILD_DIR: where bench/loadgen is (default: build-bench); the servers default to
#       BUILD_DIR's own chat-server, labelled "this build".
#
# Environment: ROUNDS=N rounds (default 1); SHAPES="name ..." runs only these shapes (see below);
# SERVER_LOG=FILE keeps the server's debug output (default: /dev/null);
# PERF=DIR records a perf profile of the server for each run into DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/serverlib.sh

# One run, inside its namespace: start the server, run the generator, stop the server.
if [ "${1:-}" = --inside ]; then
    shift
    binary=$1 loadgen=$2 name=$3
    shift 3
    start_server "$binary" "${SERVER_LOG:-/dev/null}"
    if [ -n "${PERF:-}" ]; then
        perf record -q -e cpu-clock -g -p "$server" -o "$PERF/$name.data" 2>/dev/null &
        perf=$!
    fi
    rc=0
    "$loadgen" --server-pid "$server" --row "$@" || rc=$?
    [ -n "${PERF:-}" ] && kill -INT "$perf" && wait "$perf" || true
    stop_server
    exit $rc
fi

take_servers server/chat-server "$@"

# One sender to 100 users with more and more messages in flight: at 16, it waits on its answers
# and the rate measures latency; at 512 it stays ahead of the server, and the rate is the
# server's capacity.
declare -A shapes=(
    [chat100]="--users 100 --senders 1 --messages 20000 --text-size 64"
    [chat100x64]="--users 100 --senders 1 --messages 20000 --text-size 64 --window 64"
    [chat100x512]="--users 100 --senders 1 --messages 100000 --text-size 64 --window 512"
    [chat1000]="--users 1000 --senders 10 --messages 1000"
    [login2000]="--users 2000 --senders 0"
    [login10000]="--users 10000 --senders 0 --timeout 600"
    # Logins one after another, 8 at a time, each user waiting for his list before the next one
    # starts: the server's cost per login and its send calls, where the generator does not hide it.
    # Then the users stay idle for 3 s: what the server holds for an idle user.
    [login2000x8]="--users 2000 --senders 0 --threads 8 --logins-in-flight 8 --syscalls --idle 3"
    [login2000x256]="--users 2000 --senders 0 --threads 8 --logins-in-flight 256 --syscalls
        --idle 3"
    [login10000x256]="--users 10000 --senders 0 --threads 8 --logins-in-flight 256 --syscalls
        --idle 3 --timeout 600"
    # 9,000 users, 8 at a time, then 10 of them send 100 public messages each: what the burst
    # leaves behind, at once and after 3 s. 14 threads: with 8, the busiest read 9 M frames at
    # some 90% of the wall time.
    [burst9000]="--users 9000 --senders 10 --messages 100 --private-every 0 --threads 14
        --logins-in-flight 8 --syscalls --idle 3 --timeout 600"
)
names=(${SHAPES:-chat100 chat100x64 chat100x512 chat1000 login2000 login10000})
# Which server and which round, where there is more than one of either.
compared=$((${#servers[@]} > 1 || ${ROUNDS:-1} > 1))
declare -A rows=()
for round in $(seq "${ROUNDS:-1}"); do
    for name in "${names[@]}"; do
        for server in "${servers[@]}"; do
            label=${server%%=*} binary=${server#*=}
            echo "== round $round, $name, $label: ${shapes[$name]}" >&2
            output=$("${isolate[@]}" "$root/bench/run-shapes.sh" --inside "$binary" \
                "$build/bench/loadgen" "$name-$round-${label// /_}" ${shapes[$name]}) ||
                echo "== $name did not complete" >&2
            echo "$output" >&2
            row=$(grep '^|' <<<"$output" || echo "| $name | did not complete |")
            [ $compared = 1 ] && row="| $label | $round $row"
            rows[$name]+="$row"$'\n'
        done
    done
done

if [ $compared = 1 ]; then
    loadgen_table_header server round
else
    loadgen_table_header
fi
for name in "${names[@]}"; do
    printf '%s' "${rows[$name]}"
done
