#!/usr/bin/env bash
# Measures the current figures of bench/RESULTS.md again, with this build's benchmarks, and writes
# them in place of those between <!-- current:begin --> and <!-- current:end -->, one table per
# question: the standard shapes (run-shapes.sh), the server's scenarios and the windows'
# benchmarks (QtTest's -csv). As root: every server runs in a network namespace of its own. Takes
# about a quarter of an hour; run it on a machine as quiet as can be found (the figures say what
# the load average was at the start and at the end).
#
#   bench/results.sh [BUILD_DIR]   (default: build-bench, configured with -DCHAT_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serverlib.sh

build=$(cd "${1:-build-bench}" && pwd)
benchmarks=(scenarios clientflood serverflood loglines logmemory logdelay logaccess_server
            logaccess_client)
for program in loadgen "${benchmarks[@]}"; do
    [ -x "$build/bench/$program" ] ||
        { echo "no $build/bench/$program: build with -DCHAT_BENCH=ON first" >&2; exit 1; }
done
unshare -n true 2>/dev/null ||
    { echo "no network namespace can be made (needs root)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

load_before=$(cut -d' ' -f1 /proc/loadavg)
echo "== the standard shapes" >&2
bench/run-shapes.sh "$build" >"$build/shapes.md"
# QtTest's event counter: the backend without a warm-up run, which none of these has a use for
# (each row starts its server or its window afresh).
for program in "${benchmarks[@]}"; do
    echo "== $program" >&2
    run=(testkit/own-loopback)
    # A display and an accessibility bus of its own, as under a screen reader.
    [[ $program == logaccess_* ]] && run+=(testkit/atspi-session)
    "${run[@]}" "$build/bench/$program" -eventcounter -csv | tee /dev/stderr |
        grep '^"' >"$build/$program.csv"
done

{
    echo "<!-- current:begin -->"
    echo "Measured $(date -u +%Y-%m-%d) with commit $(git describe --always --dirty), load" \
        "average $load_before at the start, on $(machine_description "$build/server/chat-server" \
        "$build")."
    python3 - "$build" "${benchmarks[@]}" <<'PYTHON'
import csv, sys

build, programs = sys.argv[1], sys.argv[2:]
shapes = open(build + '/shapes.md').read().strip()
results = {}
for program in programs:
    for function, tag, metric, value, total, iterations in csv.reader(
            open('%s/%s.csv' % (build, program))):
        results.setdefault((program, function), []).append((tag, float(value)))


def rows(program, function, convert, prefix=''):
    for tag, value in results.get((program, function), []):
        print('| %s%s | %s |' % (prefix, tag, convert(value)))


def table(program, function, key, figure, convert):
    print('| %s | %s |' % (key, figure))
    print('|---|---|')
    rows(program, function, convert)


ms = lambda v: '%.0f' % v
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
table('scenarios', 'floodLatency', 'flood', 'A to B, p99 (ms)', lambda v: '%.1f' % v)
print('''
### How soon does one user's burst reach every reader?

150,000 one-character public messages in one write (1.35 MB), relayed to the sender and to every
reader (4.35 MB each), each of whom checks that he got all of them in order.
''')
table('scenarios', 'burstTime', 'readers', 'the last message after (ms)', ms)
print('''
### How much memory does that burst cost the server?
''')
table('scenarios', 'burstMemory', 'readers',
      "growth of the server's resident memory at its peak (MiB)",
      lambda v: '%.1f' % (v / 1048576))
print('''
### How soon is a user who has stopped reading dropped?

The burst again each time the sender has his own copies of the last, beside a reader and a user who
logged in on a receive buffer of 4 KiB and never reads; nobody else is dropped.
''')
table('scenarios', 'stallDrop', 'readers', 'the others told that he left after (s)',
      lambda v: '%.2f' % (v / 1000))
print('''
### How long does a fan-in take, and are its readers kept?

Private messages of 32,000 characters from many senders at once, whose last bytes all go out
together, so that the server completes them in about one pass; no reader is dropped.
''')
table('scenarios', 'fanInTime', 'fan-in', 'every message at every reader after (ms)', ms)
print('''
### How long can a flood hold a window up?

The longest time between two passes of the window's event loop (that a paint, a click or a key
could have waited), the window headless in the benchmark's process: the client window while a peer
that plays its server floods it (`clientflood`), the server window while a connection floods it for
15 s (`serverflood`).
''')
print('| flood | longest gap (ms) |')
print('|---|---|')
rows('clientflood', 'floodGap', ms, 'client: ')
rows('serverflood', 'floodGap', ms, 'server: ')
print('''
### How long does a line take from the server window to the screen under load?

From the window's `messageToGui` of each chat message to the first paint of the log that shows its
line, or a newer one, on top (`logdelay`, which runs `loadgen`): 99th percentile.
''')
table('logdelay', 'delay', 'load', 'p99 (ms)', lambda v: '%.1f' % v)
print('''
### How long does an honest pair wait beside the server's log?

User A sends user B a public message every millisecond for 10 s (`logdelay`'s `pairLatency`): the
99th percentile of their times from A to B, through the server window, whose log held so many
lines before, and through `chat-serverd`, which has no window.
''')
table('logdelay', 'pairLatency', 'server', 'A to B, p99 (ms)', lambda v: '%.2f' % v)
print('''
### Does a log cost more per line as it grows?

A log as the windows have it (`loglines`: a `LogFeed` on a `LongListView`, every tenth line three
lines long): how long 100,000 more lines, all coming at once, take to go in on top of so many;
and, with a line every half second for five seconds into a log at rest (the widths that waited
after the flood measured), the CPU time a line costs, all that the log does meanwhile included;
and what measuring those widths costs, in the ticks that bring no lines.
The client window (`clientflood`): how long 100,000 messages from the server's core, 64 in flight,
take to reach its log.
''')
table('loglines', 'takeIn', 'lines in the log', '100,000 more in after (ms)', ms)
print()
table('loglines', 'trickle', 'lines in the log', 'CPU a trickled line (ms)', lambda v: '%.2f' % v)
print()
table('loglines', 'widthsLater', 'lines taken in by a flood',
      'CPU to measure their widths later, 1,000 lines (ms)', lambda v: '%.1f' % v)
print()
table('clientflood', 'takeIn', "lines in the client's log", '100,000 more in after (ms)', ms)
print('''
### How much memory does a log line take?

`logmemory`, 100,000 lines or users: glibc's heap in use before and after each step.
''')
table('logmemory', 'bytesPerLine', 'step', 'bytes a line', ms)
print('''
### Can a screen reader follow a log under a burst?

A burst into each window's log with an accessibility client attached (`logaccess_server`,
`logaccess_client`: the window on a display of its own, the client of `testkit/atspiclient.py`,
on libatspi, reading the top line ten times a second and following the log by the window's
events): the slowest answer to one of its readings, and how long after a line showed on top the
line that the client follows named it or a newer one, 99th percentile (-1: it named none).
''')
print('| burst | slowest answer (ms) |')
print('|---|---|')
rows('logaccess_server', 'answer', lambda v: '%.1f' % v, 'server: ')
rows('logaccess_client', 'answer', lambda v: '%.1f' % v, 'client: ')
print()
print('| burst | the client names the line after, p99 (ms) |')
print('|---|---|')
rows('logaccess_server', 'lag', lambda v: '%.1f' % v, 'server: ')
rows('logaccess_client', 'lag', lambda v: '%.1f' % v, 'client: ')
PYTHON
    echo "<!-- current:end -->"
} >"$build/current.md"
write_section current "$build/current.md" bench/RESULTS.md
