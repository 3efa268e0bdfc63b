#!/usr/bin/env bash
# Measures the current figures of bench/RESULTS.md again, with this build's benchmarks, and writes
# them in place of those between <!-- current:begin --> and <!-- current:end -->, one table per
# question: the standard shapes (run-shapes.sh) and the server's scenarios (scenarios). As root:
# every server runs in a network namespace of its own. Takes about a quarter of an hour; run it on
# a machine as quiet as can be found (the figures say what the load average was).
#
#   bench/results.sh [BUILD_DIR]   (default: build-bench, configured with -DCHAT_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serverlib.sh

build=$(cd "${1:-build-bench}" && pwd)
for program in loadgen scenarios; do
    [ -x "$build/bench/$program" ] ||
        { echo "no $build/bench/$program: build with -DCHAT_BENCH=ON first" >&2; exit 1; }
done
unshare -n true 2>/dev/null ||
    { echo "no network namespace can be made (needs root)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

load_before=$(cut -d' ' -f1 /proc/loadavg)
echo "== the standard shapes" >&2
bench/run-shapes.sh "$build" >"$build/shapes.md"
echo "== the scenarios" >&2
# The event counter: QtTest's backend without a warm-up run, which a fresh server has no use for.
testkit/own-loopback "$build/bench/scenarios" -eventcounter -csv | grep '^"' >"$build/scenarios.csv"

{
    echo "<!-- current:begin -->"
    echo "Measured $(date -u +%Y-%m-%d) with commit $(git describe --always --dirty) on" \
        "$(machine_description "$build/server/chat-server" "$build"); load average" \
        "$load_before at the start."
    python3 - "$build/shapes.md" "$build/scenarios.csv" <<'PYTHON'
import csv, sys

shapes = open(sys.argv[1]).read().strip()
results = {}
for function, tag, metric, value, total, iterations in csv.reader(open(sys.argv[2])):
    results.setdefault(function, []).append((tag, float(value)))


def table(function, key, figure, convert):
    print('| %s | %s |' % (key, figure))
    print('|---|---|')
    for tag, value in results.get(function, []):
        print('| %s | %s |' % (tag, convert(value)))


print('''
### How many users, and how fast?

The standard shapes: one sender to 100 users with 16, 64 and 512 messages in flight (with 512 he
stays ahead of the server, so the rate is the server's capacity), 10 senders to 1,000 users, and
2,000 and 10,000 users logging in who then stay idle. `loadgen` against a freshly started
`chat-server`, its window headless, its debug output to /dev/null; a busiest generator thread well
below 100% shows that the server set the pace.
''')
print(shapes)
print('''
### How long does a user's message wait while another user floods the server?

One connection floods for 20 s (big messages: 20 a second, of 32,743 characters) while user A sends
user B a public message every 100 ms; the time from A to B, 99th percentile. Every message arrives
and neither A nor B is dropped, or the row fails.
''')
table('floodLatency', 'flood', 'A to B, p99 (ms)', lambda v: '%.1f' % v)
print('''
### How soon does one user's burst reach every reader?

150,000 one-character public messages in one write (1.35 MB), relayed to the sender and to every
reader (4.35 MB each), each of whom checks that he got all of them in order.
''')
table('burstTime', 'readers', 'the last message after (ms)', lambda v: '%.0f' % v)
print('''
### How much memory does that burst cost the server?
''')
table('burstMemory', 'readers', "growth of the server's resident memory at its peak (MiB)",
      lambda v: '%.1f' % (v / 1048576))
print('''
### How soon is a user who has stopped reading dropped?

The burst again each time the sender has his own copies of the last, beside a reader and a user who
logged in on a receive buffer of 4 KiB and never reads; nobody else is dropped.
''')
table('stallDrop', 'readers', 'the others told that he left after (s)',
      lambda v: '%.2f' % (v / 1000))
print('''
### How long does a fan-in take, and are its readers kept?

Private messages of 32,000 characters from many senders at once, whose last bytes all go out
together, so that the server completes them in about one pass; no reader is dropped.
''')
table('fanInTime', 'fan-in', 'every message at every reader after (ms)', lambda v: '%.0f' % v)
PYTHON
    echo "<!-- current:end -->"
} >"$build/current.md"
write_section current "$build/current.md" bench/RESULTS.md
