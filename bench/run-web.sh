#!/usr/bin/env bash
# Web users against TCP users: shapes of loadgen against freshly started chat-serverds, each
# shape once with its users on TCP and once through the chat's web page's WebSocket (loadgen
# --web, on chat-serverd --web-port 8080), in alternating rounds, and prints their table. Each
# server runs in a network namespace of its own when the system allows one (as root), with its
# trace lines off, as its unit has them.
#
#   bench/run-web.sh [BUILD_DIR [LABEL=SERVERD ...]]
#       BUILD_DIR: where bench/loadgen is (default: build-bench); the servers default to
#       BUILD_DIR's own chat-serverd, labelled "this build". A server without a web page (an
#       older build) runs the TCP shapes alone.
#
# Environment: ROUNDS=N rounds (default 3); SHAPES="name ..." runs only these shapes (see below);
# KINDS="tcp web" the users' ways in (default both).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/serverlib.sh

# One run, inside its namespace: start the server, run the generator, stop the server.
if [ "${1:-}" = --inside ]; then
    shift
    binary=$1 loadgen=$2 kind=$3
    shift 3
    server_args=(--config /dev/null) loadgen_args=()
    if [ "$kind" = web ]; then
        server_args+=(--web-port 8080)
        loadgen_args=(--web --port 8080)
    fi
    QT_LOGGING_RULES=default.debug=false start_server "$binary" /dev/null "${server_args[@]}"
    rc=0
    "$loadgen" --server-pid "$server" --row "${loadgen_args[@]}" "$@" || rc=$?
    stop_server
    exit $rc
fi

take_servers serverd/chat-serverd "$@"

# 500 users idle, for the memory of each; one sender's messages to all 500 with 16 in flight
# (he waits on his answers: the rate measures latency) and with 256 (he stays ahead: the rate is
# the server's); ten senders at once. 2,000 idle users, for the memory of a TCP user.
declare -A shapes=(
    [idle500]="--users 500 --senders 0"
    [chat500]="--users 500 --senders 1 --messages 4000 --text-size 64"
    [chat500x256]="--users 500 --senders 1 --messages 20000 --text-size 64 --window 256"
    [chat500x10]="--users 500 --senders 10 --messages 2000 --text-size 64 --window 64"
    [idle2000]="--users 2000 --senders 0"
)
names=(${SHAPES:-idle500 chat500 chat500x256 chat500x10})
kinds=(${KINDS:-tcp web})
declare -A rows=()
for round in $(seq "${ROUNDS:-3}"); do
    for name in "${names[@]}"; do
        for server in "${servers[@]}"; do
            label=${server%%=*} binary=${server#*=}
            for kind in "${kinds[@]}"; do
                if [ "$kind" = web ] && ! "$binary" --help | grep -q -- --web-port; then
                    continue
                fi
                echo "== round $round, $name, $label, $kind: ${shapes[$name]}" >&2
                output=$("${isolate[@]}" "$root/bench/run-web.sh" --inside "$binary" \
                    "$build/bench/loadgen" "$kind" ${shapes[$name]}) ||
                    echo "== $name did not complete" >&2
                echo "$output" >&2
                row=$(grep '^|' <<<"$output" || echo "| $name | did not complete |")
                rows[$name]+="| $label, $kind | $round $row"$'\n'
            done
        done
    done
done

loadgen_table_header "server, users" round
for name in "${names[@]}"; do
    printf '%s' "${rows[$name]}"
done
