# Shell functions of the benchmark scripts, to be sourced: a fresh chat-server to measure, and the
# tables they write into bench/RESULTS.md.

# Starts the headless server BINARY [ARGS...] with its debug output going to LOG, sets $server to
# its pid and waits until it takes connections on 127.0.0.1:1234. Meant for a network namespace of
# its own: brings up its loopback and raises the open-files limit.
#   start_server BINARY LOG [ARGS...]
start_server() {
    ip link set lo up 2>/dev/null || true
    ulimit -n "$(ulimit -Hn)"
    QT_QPA_PLATFORM=offscreen "$1" "${@:3}" 2>"$2" &
    server=$!
    for _ in $(seq 100); do
        (exec 3<>/dev/tcp/127.0.0.1/1234) 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the server did not start listening on 127.0.0.1:1234" >&2
    return 1
}

stop_server() {
    kill "$server"
    wait "$server" 2>/dev/null || true
}

# Sets build (BUILD_DIR, default build-bench) and servers (the LABEL=SERVER arguments, or "this
# build" and DEFAULT in BUILD_DIR), checks that they and loadgen can be run, and sets isolate to
# the command that runs a server and its generator in a network namespace of their own where the
# system allows one (as root); to nothing where it does not, which needs port 1234 free on this
# host's loopback, and fails if it is taken.
#   take_servers DEFAULT [BUILD_DIR [LABEL=SERVER ...]]
take_servers() {
    local default=$1 program
    build=$(cd "${2:-build-bench}" && pwd)
    shift $(($# > 1 ? 2 : 1))
    servers=("$@")
    [ ${#servers[@]} -gt 0 ] || servers=("this build=$build/$default")
    for program in "$build/bench/loadgen" "${servers[@]#*=}"; do
        [ -x "$program" ] || { echo "no $program: build first" >&2; return 1; }
    done
    isolate=()
    if unshare -n true 2>/dev/null; then
        isolate=(unshare -n)
    elif (exec 3<>/dev/tcp/127.0.0.1/1234) 2>/dev/null; then
        echo "port 1234 is taken and no network namespace can be made" >&2
        return 1
    fi
}

# The header of a table of loadgen's rows (--row), after the columns named first.
#   loadgen_table_header [COLUMN...]
loadgen_table_header() {
    local column line="" rule=""
    for column in "$@" "users (logging in at once)" "senders x messages" "logins/s" \
        "all joined after (s)" "delivered frames/s" "latency p50 / p99 / max (ms)" \
        "server KiB per user" "busiest generator thread (logins / messages)" \
        "server CPU over wall (messages)" \
        "server RSS logged in / after messages / after idle (MiB)" \
        "server CPU for the logins (s)" "server send calls a login"; do
        line+="| $column "
        rule+="|---"
    done
    echo "$line|"
    echo "$rule|"
}

# The machine, the Qt library and the build type that a table was measured with. BUILD: the build
# directory of SERVER, for its build type.
machine_description() {
    local binary=$1 build=$2 qtcore description
    description="$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)),"
    description+=" $(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r),"
    qtcore=$(ldd "$binary" | awk '/libQt[56]Core/ {print $3}')
    description+=" Qt $(readlink -f "$qtcore" | grep -o '[0-9]*\.[0-9]*\.[0-9]*$'),"
    description+=" $(grep -m1 CMAKE_BUILD_TYPE "$build/CMakeCache.txt" | cut -d= -f2) build,"
    description+=" load average $(cut -d' ' -f1 /proc/loadavg) at the end"
    echo "$description"
}

# Puts the section in FILE, which begins with <!-- NAME:begin --> and ends with
# <!-- NAME:end -->, into RESULTS in place of the one between the same markers, or at its end.
write_section() {
    local name=$1 file=$2 results=$3
    if grep -q "<!-- $name:begin -->" "$results" 2>/dev/null; then
        python3 - "$results" "$file" "$name" <<'PYTHON'
import re, sys
path, table, name = sys.argv[1], open(sys.argv[2]).read().strip(), sys.argv[3]
text = open(path).read()
text = re.sub(r'<!-- %s:begin -->.*?<!-- %s:end -->' % (name, name), lambda _: table, text,
              flags=re.S)
open(path, 'w').write(text)
PYTHON
    else
        cat "$file" >>"$results"
    fi
    echo "table written to $results" >&2
}
