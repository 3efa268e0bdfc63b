#!/usr/bin/env bash
# smoke.sh SERVER PROGRAM [ARGS...]: starts the chat-server SERVER as the benchmark scripts do,
# runs PROGRAM ARGS --server-pid PID against it, stops it, and exits with the program's status.
# For the smoke tests of bench/, each in a network namespace of its own.
set -euo pipefail
source "$(dirname "$0")/serverlib.sh"

start_server "$1" /dev/null
shift
rc=0
"$@" --server-pid "$server" || rc=$?
stop_server
exit $rc
