#!/usr/bin/env bash
# check-package.sh BUILD_DIR SCRATCH_DIR QT_MAJOR HARDENED: builds the two .debs of BUILD_DIR with
# CPack, unpacks them into scratch roots and checks that they hold what a desktop, a server without
# a display and a distribution need. HARDENED (ON or OFF): whether BUILD_DIR was built with the
# hardening flags, whose effect is then checked too (a sanitized build is not).
set -euo pipefail
build=$1 scratch=$2 qt=$3 hardened=$4
source_dir=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "package check: $*" >&2
    exit 1
}

# Whether standard input holds a line that matches the extended regex $1. It reads the input to
# its end: grep -q stops at the first match, and with pipefail the writer's SIGPIPE would then
# fail the pipe.
holds() {
    grep -E -- "$1" >/dev/null
}

rm -rf "$scratch"
mkdir -p "$scratch"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected two .debs, found: ${debs[*]}"
deb=$(ls "$scratch"/out/lanchat_*.deb)
server_deb=$(ls "$scratch"/out/lanchat-server_*.deb)
echo "built $(basename "$deb") and $(basename "$server_deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: the dependencies were not computed"
[[ $depends == *libqt${qt}widgets${qt}* ]] || fail "Depends lacks Qt ${qt} Widgets"
[[ $depends == *libqt${qt}network${qt}* ]] || fail "Depends lacks Qt ${qt} Network"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for program in chat-server chat-client; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing or not executable"
    file -b "$root/usr/bin/$program" | holds '^ELF' || fail "usr/bin/$program is no program"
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
file -b "$icon" | holds '^PNG image data, 64 x 64' || fail "the icon is not a 64 x 64 PNG"
echo "package holds both programs, their desktop entries and the icon"

# The copyright holder that LICENSE names is the maintainer everywhere.
holder=$(sed -n 's/^Copyright (c) [0-9]* //p' "$source_dir/LICENSE")
[ -n "$holder" ] || fail "LICENSE names no copyright holder"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$holder" ] || fail "the maintainer is not $holder"

doc=$root/usr/share/doc/lanchat
copyright=$doc/copyright
[ -f "$copyright" ] || fail "usr/share/doc/lanchat/copyright missing"
head -n 1 "$copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"
grep -qx "Copyright: [0-9]* $holder" "$copyright" || fail "the copyright file does not name $holder"
# Its last paragraph, Expat's, is the licence's own text: one blank in front, " ." for an empty
# line.
diff <(awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' \
           "$copyright" | sed 's/^ //; s/^\.$//') \
    <(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE") >&2 ||
    fail "the copyright file's licence text differs from LICENSE"

changelog=$doc/changelog.gz
[ -f "$changelog" ] || fail "usr/share/doc/lanchat/changelog.gz missing"
gzip -t "$changelog" || fail "changelog.gz is not gzip"
zcat "$changelog" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's first entry is not version $version"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer)" = "$holder" ] ||
    fail "the changelog's first entry is not signed by $holder"
echo "package holds the copyright file and the changelog of $version"

guide=/usr/share/doc/lanchat/protocol.md
[ -f "$root$guide" ] || fail "the protocol guide $guide missing"
for program in chat-server chat-client; do
    page=$root/usr/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "usr/share/man/man1/$program.1.gz missing"
    gzip -t "$page" || fail "$program.1.gz is not gzip"
    # Rendered as man(1) renders it, without hyphenation and overstruck bold; any warning of
    # groff or man fails.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 --nh --nj -l -Tutf8 "$page" \
        2>"$scratch/$program.warnings" | LC_ALL=C.UTF-8 sed 's/.\x08//g' >"$scratch/$program.txt"
    [ ! -s "$scratch/$program.warnings" ] ||
        { cat "$scratch/$program.warnings" >&2; fail "$program(1) renders with warnings"; }
    grep -q "^ *$program - " "$scratch/$program.txt" || fail "$program(1) has no NAME line"
    grep -q "^lanchat $version " "$scratch/$program.txt" || fail "$program(1) is not of $version"
    other=chat-server
    [ "$program" = chat-server ] && other=chat-client
    sed -n '/^SEE ALSO/,$p' "$scratch/$program.txt" | tr -s ' \n' ' ' >"$scratch/$program.seealso"
    grep -q "$other(1)" "$scratch/$program.seealso" || fail "$program(1) does not point at $other(1)"
    grep -qF "$guide" "$scratch/$program.seealso" ||
        fail "$program(1) does not point at the protocol guide"

    # Exactly one metainfo file launches the program's desktop entry.
    launcher="<launchable type=\"desktop-id\">$program.desktop</launchable>"
    mapfile -t metainfo < <(grep -lF "$launcher" "$root"/usr/share/metainfo/*.metainfo.xml)
    [ ${#metainfo[@]} -eq 1 ] || fail "expected one metainfo for $program.desktop: ${metainfo[*]}"
    grep -qF "<binary>$program</binary>" "${metainfo[0]}" ||
        fail "$(basename "${metainfo[0]}") does not provide $program"
    grep -qF "<release version=\"$version\"" "${metainfo[0]}" ||
        fail "$(basename "${metainfo[0]}") has no release $version"
    appstreamcli validate --no-net "${metainfo[0]}" || fail "$(basename "${metainfo[0]}") is invalid"
done
echo "package holds both manual pages and both programs' AppStream metadata"

# The server without a display: Qt Core and Network only, its unit, its manual page.
depends=$(dpkg-deb -f "$server_deb" Depends)
echo "lanchat-server Depends: $depends"
[[ $depends == *libqt${qt}core${qt}* && $depends == *libqt${qt}network${qt}* ]] ||
    fail "lanchat-server does not depend on Qt ${qt} Core and Network"
[[ $depends != *gui* && $depends != *widgets* ]] || fail "lanchat-server depends on Qt Gui"
[[ $depends == *procps* ]] || fail "lanchat-server does not depend on procps, whose kill its unit runs"
# The chat's web page, of the Qt 6 build alone: Qt's HTTP Server and WebSockets.
if [ "$qt" = 6 ]; then
    [[ $depends == *libqt6httpserver6* && $depends == *libqt6websockets6* ]] ||
        fail "lanchat-server does not depend on Qt 6 HTTP Server and WebSockets, for its web page"
else
    [[ $depends != *httpserver* && $depends != *websockets* ]] ||
        fail "lanchat-server of Qt 5, which has no web page, depends on Qt's HTTP Server"
fi
[ "$(dpkg-deb -f "$server_deb" Version)" = "$version" ] || fail "lanchat-server is not $version"
server_root=$scratch/server-root
dpkg-deb -x "$server_deb" "$server_root"
# A daemon with a section-8 page, in sbin.
daemon=$server_root/usr/sbin/chat-serverd
[ -x "$daemon" ] || fail "usr/sbin/chat-serverd missing or not executable"
[ "$(find "$server_root/usr/sbin" -type f | wc -l)" -eq 1 ] || fail "lanchat-server holds more programs"
[ ! -e "$server_root/usr/bin" ] || fail "lanchat-server holds usr/bin"
# Its configuration file, a conffile, which the packaged program takes as it stands.
config=/etc/lanchat/chat-serverd.conf
[ -f "$server_root$config" ] || fail "$config missing"
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles >"$scratch/conffiles" ||
    fail "lanchat-server marks no conffile"
[ "$(cat "$scratch/conffiles")" = "$config" ] || fail "the conffiles are not $config alone"
"$daemon" --check-config --config "$server_root$config" >"$scratch/settings.txt" ||
    fail "chat-serverd --check-config finds fault with $config"
for setting in 'address = 127.0.0.1' 'port = 1234' 'max-per-address = 16' 'log-messages = false' \
    'web-port = off'; do
    grep -qx "$setting" "$scratch/settings.txt" || fail "$config does not give $setting"
done
# The web page where the build has it; elsewhere its port is a fault that says why.
if [ "$qt" = 6 ]; then
    "$daemon" --check-config --config "$server_root$config" --web-port 8080 >/dev/null ||
        fail "the packaged chat-serverd takes no --web-port"
elif "$daemon" --check-config --config "$server_root$config" --web-port 8080 \
    2>"$scratch/web.txt" >/dev/null || ! grep -q "has no web page" "$scratch/web.txt"; then
    fail "the packaged chat-serverd of Qt 5 does not say that it has no web page"
fi
unit=$server_root/usr/lib/systemd/system/chat-serverd.service
[ -f "$unit" ] || fail "usr/lib/systemd/system/chat-serverd.service missing"
grep -qx 'ExecStart=/usr/sbin/chat-serverd' "$unit" ||
    fail "the unit does not start /usr/sbin/chat-serverd with the settings of its file"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$unit" || fail "the unit does not reload with SIGHUP"
grep -qx 'Environment=QT_LOGGING_RULES=default.debug=false' "$unit" ||
    fail "the unit does not turn the trace lines off"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
    'RestrictAddressFamilies=AF_INET AF_INET6' 'CapabilityBoundingSet=' \
    'SystemCallFilter=@system-service' MemoryDenyWriteExecute=yes; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q '^LimitNOFILE=[0-9]' "$unit" || fail "the unit raises no open-files limit"
# Installing enables and starts nothing: no maintainer script.
dpkg-deb --ctrl-tarfile "$server_deb" | tar -t | holds 'postinst|preinst|prerm|postrm' &&
    fail "lanchat-server has maintainer scripts"
if command -v systemd-analyze >/dev/null; then
    # Verified with the program where the package put it; its manual page is checked below.
    sed "s|=/usr/sbin/chat-serverd|=$daemon|" "$unit" >"$scratch/chat-serverd.service"
    systemd-analyze verify --man=no "$scratch/chat-serverd.service" ||
        fail "systemd-analyze finds fault with the unit"
    echo "systemd-analyze: the unit verifies"
    # The exposure that systemd sees in the sandbox, 0 to 10 (10: none at all); at most 2.0.
    systemd-analyze security --offline=true "$scratch/chat-serverd.service" >"$scratch/security.txt" 2>&1 ||
        { cat "$scratch/security.txt" >&2; fail "systemd-analyze security failed"; }
    score=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' "$scratch/security.txt")
    [ -n "$score" ] || { cat "$scratch/security.txt" >&2; fail "systemd-analyze security gives no score"; }
    awk -v score="$score" 'BEGIN { exit !(score <= 2.0) }' ||
        { grep '✗' "$scratch/security.txt" >&2; fail "the unit's exposure is $score, above 2.0"; }
    echo "systemd-analyze security: the unit's exposure is $score"
else
    echo "systemd-analyze is not installed: the unit is not verified, its exposure not rated"
fi
page=$server_root/usr/share/man/man8/chat-serverd.8.gz
[ -f "$page" ] || fail "usr/share/man/man8/chat-serverd.8.gz missing"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 --nh --nj -l -Tutf8 "$page" \
    2>"$scratch/chat-serverd.warnings" | LC_ALL=C.UTF-8 sed 's/.\x08//g' >"$scratch/chat-serverd.txt"
[ ! -s "$scratch/chat-serverd.warnings" ] ||
    { cat "$scratch/chat-serverd.warnings" >&2; fail "chat-serverd(8) renders with warnings"; }
grep -q "^lanchat $version " "$scratch/chat-serverd.txt" || fail "chat-serverd(8) is not of $version"
# The page explains each setting of the file.
for key in $(sed -n 's/^\([a-z-]*\) = .*/\1/p' "$server_root$config"); do
    sed -n '/^CONFIGURATION/,/^[A-Z]/p' "$scratch/chat-serverd.txt" | holds "^ *$key = " ||
        fail "chat-serverd(8) does not explain the setting $key"
done
for file in copyright changelog.gz protocol.md; do
    cmp -s "$root/usr/share/doc/lanchat/$file" "$server_root/usr/share/doc/lanchat-server/$file" ||
        fail "usr/share/doc/lanchat-server/$file is not lanchat's"
done
echo "lanchat-server holds chat-serverd, its configuration, its unit, its manual page and its documentation"

# Hardened as Debian's programs are: position independent, relocations read-only and bound at
# start, stack protector; and without the compiler's .comment section.
[ "$hardened" = ON ] || echo "built without the hardening flags: they are not checked"
for program in "$root/usr/bin/chat-server" "$root/usr/bin/chat-client" "$daemon"; do
    [ "$hardened" = ON ] || break
    name=$(basename "$program")
    readelf -hW "$program" | holds 'Type: *DYN' || fail "$name is not position independent"
    readelf -lW "$program" | holds GNU_RELRO || fail "$name has no read-only relocations"
    readelf -dW "$program" | holds 'BIND_NOW|FLAGS.*NOW' || fail "$name binds lazily"
    nm -D "$program" | holds __stack_chk_fail || fail "$name has no stack protector"
    ! readelf -SW "$program" | holds ' \.comment( |$)' || fail "$name keeps its .comment section"
done
echo "the three programs are hardened"

# Every error and warning counts. Informational and pedantic tags do not, but those of hardening
# and of sections a package should not keep.
for package in "$deb" "$server_deb"; do
    lintian --fail-on error,warning --pedantic -I "$package" >"$scratch/lintian.txt" 2>&1 ||
        { cat "$scratch/lintian.txt" >&2; fail "lintian finds errors or warnings in $(basename "$package")"; }
    cat "$scratch/lintian.txt"
    ! grep -E ': binary-has-unneeded-section' "$scratch/lintian.txt" ||
        fail "$(basename "$package") keeps sections it should not"
    [ "$hardened" = ON ] || continue
    ! grep -E ': hardening-[a-z-]+' "$scratch/lintian.txt" || fail "$(basename "$package") is not hardened"
done
echo "lintian: no error and no warning"
