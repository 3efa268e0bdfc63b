#!/usr/bin/env bash
# check-package.sh BUILD_DIR SCRATCH_DIR QT_MAJOR: builds the .deb of BUILD_DIR with CPack,
# unpacks it into a scratch root and checks that it holds what a desktop needs.
set -euo pipefail
build=$1 scratch=$2 qt=$3

fail() {
    echo "package check: $*" >&2
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: the dependencies were not computed"
[[ $depends == *libqt${qt}widgets${qt}* ]] || fail "Depends lacks Qt ${qt} Widgets"
[[ $depends == *libqt${qt}network${qt}* ]] || fail "Depends lacks Qt ${qt} Network"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in chat-server chat-client; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing or not executable"
    file -b "$root/usr/bin/$program" | grep -q '^ELF' || fail "usr/bin/$program is no program"
    # The window icon's resource: its name, as Qt's resource compiler stores it (UTF-16).
    LC_ALL=C grep -qaP '\x00l\x00a\x00n\x00c\x00h\x00a\x00t\x00\.\x00p\x00n\x00g' \
        "$root/usr/bin/$program" || fail "usr/bin/$program does not carry the icon resource"
    entry=$root/usr/share/applications/$program.desktop
    [ -f "$entry" ] || fail "usr/share/applications/$program.desktop missing"
    desktop-file-validate "$entry" || fail "$program.desktop is not a valid desktop entry"
    grep -qx "Exec=$program" "$entry" || fail "$program.desktop does not start $program"
    grep -qx "Icon=lanchat" "$entry" || fail "$program.desktop does not name the icon lanchat"
done
icon=$root/usr/share/icons/hicolor/64x64/apps/lanchat.png
[ -f "$icon" ] || fail "the icon is not in the hicolor theme"
file -b "$icon" | grep -q '^PNG image data, 64 x 64' || fail "the icon is not a 64 x 64 PNG"
echo "package holds both programs, their desktop entries and the icon"
