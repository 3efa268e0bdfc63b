#!/usr/bin/env bash
# websmoke.sh BRIDGE LOADGEN [ARGS...]: starts webbridge BRIDGE on port 8080 in front of the
# chat server on 1234, runs LOADGEN --web --port 8080 ARGS through it, stops the bridge, and exits
# with the generator's status. For the smoke test of the web users' generator, under smoke.sh.
set -euo pipefail

bridge=$1
shift
"$bridge" --web-port 8080 --port 1234 &
bridge_pid=$!
trap 'kill "$bridge_pid" 2>/dev/null || true; wait "$bridge_pid" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.05
done
loadgen=$1
shift
"$loadgen" --web --port 8080 "$@"
