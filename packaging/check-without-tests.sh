#!/usr/bin/env bash
# check-without-tests.sh SCRATCH_DIR QT_MAJOR GENERATOR BUILD_TYPE: configures the tree as a
# packager does, with BUILD_TESTING=OFF and QtTest out of reach, builds it and checks that only
# the three programs were built and that their packages pass every check of check-package.sh.
set -euo pipefail
scratch=$1 qt=$2 generator=$3 build_type=$4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tree=$scratch/build

fail() {
    echo "build without tests: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
qt5=OFF
[ "$qt" = 5 ] && qt5=ON
# Qt's package configuration finds each component as a package of its own: disabling
# Qt<N>Test's makes any find_package() that still asks for QtTest fail.
cmake -S "$source_dir" -B "$tree" -G "$generator" -DCMAKE_BUILD_TYPE="$build_type" \
    -DCHAT_QT5="$qt5" -DBUILD_TESTING=OFF "-DCMAKE_DISABLE_FIND_PACKAGE_Qt${qt}Test=ON" \
    >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; fail "configure failed"; }
# Two jobs: the other tests run beside this build.
cmake --build "$tree" -j 2 >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "build failed"; }

programs=$(find "$tree" -name CMakeFiles -prune -o -type f -executable -printf '%f\n' | sort)
echo "built: $(echo "$programs" | tr '\n' ' ')"
[ "$programs" = "$(printf 'chat-client\nchat-server\nchat-serverd')" ] ||
    fail "expected chat-client, chat-server and chat-serverd alone"
ctest --test-dir "$tree" -N | grep -qx 'Total Tests: 0' || fail "tests are registered"

hardened=$(sed -n 's/^CHAT_HARDENED:INTERNAL=//p' "$tree/CMakeCache.txt")
bash "$source_dir/packaging/check-package.sh" "$tree" "$scratch/package" "$qt" "$hardened"
