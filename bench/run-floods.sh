#!/usr/bin/env bash
# Runs every case of bench/flood against two chat-server binaries, BEFORE and AFTER, and writes
# the tables into bench/RESULTS.md. Each case runs against a freshly started headless server in a
# network namespace of its own (needs root), with the server's debug output going to a file; the
# two servers take turns, case by case.
#
#   bench/run-floods.sh BEFORE AFTER [BUILD_DIR]   (BUILD_DIR has bench/flood; default: build)
#
# Environment: BEFORE_LABEL, AFTER_LABEL name the two in the tables (default: before, after);
# CASES="name ..." runs only these cases (see below); LOGS=DIR keeps the servers' output there
# (default: a temporary directory, each file removed once its size is taken).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source bench/serverlib.sh

# One case, inside its namespace: start the server, run the flood, stop the server.
if [ "${1:-}" = --inside ]; then
    binary=$2 flood=$3 log=$4
    shift 4
    start_server "$binary" "$log"
    rc=0
    "$flood" --server-pid "$server" --row "$@" || rc=$?
    stop_server
    exit $rc
fi

[ $# -ge 2 ] || { sed -n '2,12s/^# \{0,1\}//p' "$0" >&2; exit 2; }
before=$(realpath "$1") after=$(realpath "$2") build=$(realpath "${3:-build}")
flood=$build/bench/flood
for program in "$before" "$after" "$flood"; do
    [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done
unshare -n true 2>/dev/null || { echo "no network namespace can be made (needs root)" >&2; exit 1; }
logs=${LOGS:-$(mktemp -d)}
mkdir -p "$logs"

declare -A cases=(
    [empty]="--flood empty"
    [unassigned]="--flood unassigned"
    [logins]="--flood logins"
    [bigmessages]="--flood bigmessages"
    [burst2]="--burst --readers 2"
    [burst300]="--burst --readers 300"
    [stall]="--stall --readers 1"
)
declare -A table=([empty]=floods [unassigned]=floods [logins]=floods [bigmessages]=floods
    [burst2]=bursts [burst300]=bursts [stall]=stall)
declare -A rows=([floods]="" [bursts]="" [stall]="")
for name in ${CASES:-empty unassigned logins bigmessages burst2 burst300 stall}; do
    for side in before after; do
        if [ $side = before ]; then
            binary=$before label=${BEFORE_LABEL:-before}
        else
            binary=$after label=${AFTER_LABEL:-after}
        fi
        log=$logs/$name-$side.log
        echo "== $name, $label: ${cases[$name]}" >&2
        complete=yes
        output=$(unshare -n "$root/bench/run-floods.sh" --inside "$binary" "$flood" "$log" \
            ${cases[$name]}) || complete=no
        echo "$output" >&2
        size=$(awk -v b="$(stat -c %s "$log")" 'BEGIN { printf "%.0f", b / 1e6 }')
        [ -n "${LOGS:-}" ] || rm -f "$log"
        row=$(grep '^|' <<<"$output" || echo "| did not run |")
        rows[${table[$name]}]+="| $label ${row} $complete | $size |"$'\n'
    done
done
[ -n "${LOGS:-}" ] || rmdir "$logs"

{
    echo "<!-- floods:begin -->"
    echo "Measured $(date -u +%Y-%m-%d) on $(machine_description "$before" "$build");" \
        "each server's debug output to a file."
    echo "${BEFORE_LABEL:-before}: \`$before\`; ${AFTER_LABEL:-after}: \`$after\`."
    echo
    echo "A flood of 20 s beside user A sending user B a public message every 100 ms; lost: not at" \
        "B 60 s after the flood's end:"
    echo
    echo "| server | flood | A to B latency p50 / p99 / max (ms) | sent / received / lost |" \
        "dropped | server RSS before / after (MiB) | server CPU (s) | all arrived | server log (MB) |"
    echo "|---|---|---|---|---|---|---|---|---|"
    printf '%s' "${rows[floods]}"
    echo
    echo "One write of 150,000 one-character public messages (1.35 MB) by the sender, relayed to" \
        "itself and every reader:"
    echo
    echo "| server | readers | frames per recipient, fewest / most of expected | in order |" \
        "dropped | last frame after (s) | server RSS before / peak / after (MiB) |" \
        "busiest thread of users | all arrived | server log (MB) |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    printf '%s' "${rows[bursts]}"
    echo
    echo "The same burst with a reader beside the sender and one more user who never reads" \
        "(receive buffer 4 KiB), repeated until the others are told the staller is gone, then" \
        "once more:"
    echo
    echo "| server | readers | frames per recipient, fewest / most of expected | in order |" \
        "dropped | staller dropped | last frame after (s) |" \
        "server RSS before / peak / after (MiB) | busiest thread of users | all arrived |" \
        "server log (MB) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    printf '%s' "${rows[stall]}"
    echo "<!-- floods:end -->"
} >"$build/floods.md"
write_section floods "$build/floods.md" bench/RESULTS.md
