#!/usr/bin/env bash
# Builds the Debian package from a configured build directory and checks it without installing
# it on this machine: its control fields against what the program really links, its files, the
# desktop entry and icons, the copyright file, changelog, manual page, AppStream metadata and
# bash completion, lintian's verdict, that the unpacked program starts and shows its window
# (offscreen and on a private X server), and that apt can satisfy its dependencies.
#
# Usage: packaging/check-deb.sh [build-dir]     (default: build/default)
# Needs the Debian packages dpkg-dev, file, desktop-file-utils, appstream, man-db, lintian, xvfb
# and x11-utils.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build/default}" && pwd)
app=portaudio-diagnostics
title="Test Procedures for Portaudio DLL"
metainfo_id=example.c_seed_22dfddb8.portaudio_diagnostics
doc=usr/share/doc/$app
completion=usr/share/bash-completion/completions/$app
icon_sizes=(16 32 48 64 128 256)

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: a command failed unexpectedly" >&2' ERR

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}
# Reports a group of checks as passed unless one failed since the previous group.
reported=0
pass() {
    if [ "$failures" -eq "$reported" ]; then
        echo "ok: $*"
    fi
    reported=$failures
}

# --- Build ----------------------------------------------------------------------------------
[ -f "$build_dir/CPackConfig.cmake" ] || die "$build_dir is not a configured build directory"
if ! (cd "$build_dir" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    die "cpack failed"
fi
debs=("$work/out/${app}"_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    die "expected one ${app}_*.deb, got: ${debs[*]}"
fi
deb=${debs[0]}
pass "built $(basename "$deb")"

# --- Control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    local name=$1 expected=$2 actual
    actual=$(field "$name")
    [ "$actual" = "$expected" ] || fail "$name is '$actual', expected '$expected'"
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
expect_field Package "$app"
expect_field Version "$version-1"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section sound
maintainer_form='^[^<]+ <[^@>]+@[^>]+>$'
[[ $(field Maintainer) =~ $maintainer_form ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
synopsis=$(head -n1 <<<"$description")
if [ -z "$synopsis" ] || [ ${#synopsis} -gt 80 ]; then
    fail "Description synopsis '$synopsis'"
fi
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description lacks a long description"

depends=$(field Depends)
depends_names=$(printf '%s\n' "${depends//[,|]/$'\n'}" | sed 's/^ *//; s/[ :(].*//' | sort -u)
dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/$app
[ -x "$binary" ] || die "the package holds no executable usr/bin/$app"
ldd_out=$(ldd "$binary") || die "ldd cannot read usr/bin/$app"
if grep -q "not found" <<<"$ldd_out"; then
    fail "unresolved libraries: $(grep "not found" <<<"$ldd_out" | tr -s ' \t' ' ')"
fi
# Every package that owns a library the program links must be in Depends. dpkg records a
# library under the path its package shipped it at, which after the /usr merge may be either
# form, and the soname may be a link to the real file; one query asks for all of them.
needed_libs=$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')
paths=()
for needed in $needed_libs; do
    path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 }' <<<"$ldd_out")
    [ -n "$path" ] || path=$(awk -v lib="$needed" 'index($1, lib) { print $1 }' <<<"$ldd_out")
    [ -n "$path" ] || continue
    real=$(realpath "$path")
    paths+=("$path" "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real")
done
owners=$(dpkg -S "${paths[@]}" 2>/dev/null) || true
for needed in $needed_libs; do
    owner=$(awk -F': ' -v lib="$needed" '{ n = split($2, part, "/") }
        part[n] == lib { sub(/:.*/, "", $1); print $1; exit }' <<<"$owners")
    if [ -z "$owner" ]; then
        fail "no package owns $needed"
    elif ! grep -qx "$owner" <<<"$depends_names"; then
        fail "Depends lacks $owner (for $needed)"
    fi
done
for package in libqt6widgets6 libqt6gui6 libqt6core6 libportaudio2 libsndfile1; do
    grep -qx "$package" <<<"$depends_names" || fail "Depends lacks $package"
done
pass "Depends: $depends"

# --- Files ----------------------------------------------------------------------------------
expected_files=$(
    {
        echo "usr/bin/$app"
        echo "usr/share/applications/$app.desktop"
        for size in "${icon_sizes[@]}"; do
            echo "usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
        done
        echo "usr/share/icons/hicolor/scalable/apps/$app.svg"
        echo "usr/share/metainfo/$metainfo_id.metainfo.xml"
        echo "usr/share/man/man1/$app.1.gz"
        echo "$completion"
        echo "$doc/copyright"
        echo "$doc/changelog.Debian.gz"
        echo "usr/share/lintian/overrides/$app"
    } | sort
)
listing=$(dpkg-deb -c "$deb")
actual_files=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | sort)
if [ "$actual_files" != "$expected_files" ]; then
    fail "files differ (< expected, > packaged):"$'\n'"$(
        diff <(echo "$expected_files") <(echo "$actual_files"))"
fi
awk '$2 != "root/root" { bad = 1 } END { exit bad }' <<<"$listing" || fail "files not owned by root"
file -b "$binary" | grep -q ', stripped' || fail "usr/bin/$app is not stripped"

desktop=$work/root/usr/share/applications/$app.desktop
if ! validation=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$validation" ]; then
    fail "desktop-file-validate: $validation"
fi
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(desktop_key Exec)
[ -x "$work/root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not in usr/bin"
icon=$(desktop_key Icon)
for size in "${icon_sizes[@]}"; do
    png=$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    # PNG signature, then the IHDR chunk's big-endian width and height.
    header=$(od -An -tx1 -N8 "$png" 2>/dev/null | tr -d ' ') || true
    dimensions=$(od -An -tu4 --endian=big -j16 -N8 "$png" 2>/dev/null | xargs) || true
    if [ "$header" != 89504e470d0a1a0a ] || [ "$dimensions" != "$size $size" ]; then
        fail "Icon=$icon: ${size}x${size} PNG missing or wrong ($header, $dimensions)"
    fi
done
grep -q '<svg' "$work/root/usr/share/icons/hicolor/scalable/apps/$icon.svg" 2>/dev/null ||
    fail "Icon=$icon: scalable SVG missing"
pass "desktop entry and icons"

# --- Licence, changelog, manual page, AppStream metadata ------------------------------------
copyright=$work/root/$doc/copyright
[ "$(head -n1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright is not in the machine-readable format"
grep -qx "License: Expat" "$copyright" || fail "copyright names no Expat (MIT) licence"
# The licence paragraph's text, unfolded, must be the repository's LICENSE from its permission
# notice on.
licence_text=$(awk '/^License: Expat$/ { text = ""; inside = 1; next }
    inside && /^ / { text = text $0 "\n"; next } { inside = 0 } END { printf "%s", text }' \
    "$copyright" | sed 's/^ //; s/^\.$//')
[ "$licence_text" = "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ] ||
    fail "the copyright file's licence text differs from LICENSE"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qxF "Copyright: $holder" "$copyright" || fail "copyright does not name '$holder'"
changelog_top=$(gzip -dc "$work/root/$doc/changelog.Debian.gz" 2>/dev/null | head -n1) || true
[[ $changelog_top == "$app ($version-1) "* ]] ||
    fail "changelog.Debian.gz begins '$changelog_top', not with version $version-1"

manpage=$work/root/usr/share/man/man1/$app.1.gz
man_warnings=$(MANWIDTH=80 man --warnings -l "$manpage" 2>&1 >"$work/man.txt") || fail "man failed"
[ -z "$man_warnings" ] || fail "man --warnings: $man_warnings"
for heading in NAME "EXIT STATUS"; do
    grep -qx "$heading" "$work/man.txt" || fail "the manual page has no $heading"
done

metainfo=$work/root/usr/share/metainfo/$metainfo_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    fail "appstreamcli validate:"$'\n'"$(cat "$work/appstream.log")"
# The tree check also follows the metainfo's link to the desktop entry.
appstreamcli validate-tree --no-net "$work/root" >"$work/appstream-tree.log" 2>&1 ||
    fail "appstreamcli validate-tree:"$'\n'"$(cat "$work/appstream-tree.log")"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $app.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
pass "copyright, changelog, manual page and AppStream metadata"

# bash-completion sources the file named after the command when that command is first completed;
# sourcing it must register the completion for the command.
awk -v name="./$completion" '$6 == name && $1 != "-rw-r--r--" { bad = 1 } END { exit bad }' \
    <<<"$listing" || fail "$completion is not -rw-r--r--"
if ! registered=$(bash -c 'source "$1" && complete -p "$2"' completion \
    "$work/root/$completion" "$app" 2>&1) || [[ $registered != "complete -F "*" $app" ]]; then
    fail "sourcing $completion registers no completion for $app: $registered"
fi
pass "bash completion at $completion"

# --- lintian ------------------------------------------------------------------------------------
# Its tags go to stdout; stderr only warns that it runs as root.
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>/dev/null ||
    grep -q '^[EW]: ' "$work/lintian.log"; then
    fail "lintian:"$'\n'"$(cat "$work/lintian.log")"
fi
pass "lintian: no errors, no warnings"

# --- The unpacked program runs ----------------------------------------------------------------
# The libraries come from this machine, the program and its data from the package.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$binary" >"$work/offscreen.log" 2>&1 || status=$?
[ "$status" -eq 124 ] ||
    fail "exited with status $status on the offscreen platform:"$'\n'"$(cat "$work/offscreen.log")"
pass "runs on the offscreen platform until stopped"

# On a real X server (private, no window manager) the window must be mapped with the title,
# the class the desktop entry names for startup notification, and an icon.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
env -u QT_QPA_PLATFORM "$binary" >"$work/x11.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
# Another client may share the server, so the window is the one whose _NET_WM_PID is ours.
find_window() {
    local id
    for id in $(xwininfo -root -tree 2>/dev/null | grep -F "\"$title\": (" | awk '{ print $1 }'); do
        if xprop -id "$id" -notype _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID = $app_pid"; then
            echo "$id"
            return
        fi
    done
}
window_id=""
for _ in $(seq 300); do
    window_id=$(find_window)
    [ -n "$window_id" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window_id" ]; then
    fail "no window \"$title\" on the X server:"$'\n'"$(cat "$work/x11.log")"
else
    window_class=$(xprop -id "$window_id" -notype WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p') || true
    [ "$window_class" = "$(desktop_key StartupWMClass)" ] ||
        fail "window class '$window_class', the desktop entry says '$(desktop_key StartupWMClass)'"
    xwininfo -id "$window_id" | grep -q "Map State: IsViewable" || fail "window not viewable"
    # Width and height of the first image, then its pixels.
    xprop -id "$window_id" -notype 32c _NET_WM_ICON |
        grep -Eq '^_NET_WM_ICON = [1-9][0-9]*, [1-9]' || fail "window has no icon"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended by itself"
fi
pass "window \"$title\" shown on X, class $(desktop_key StartupWMClass), with icon"

# --- Dependencies are installable -------------------------------------------------------------
# shellcheck disable=SC2086 # one name a word
candidates=$(apt-cache policy $depends_names 2>/dev/null | awk '
    /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
    $1 == "Candidate:" { print name, $2 }')
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
    satisfied=0
    IFS='|' read -ra alternatives <<<"$group"
    for alternative in "${alternatives[@]}"; do
        read -r name op wanted <<<"$(tr -d '()' <<<"$alternative")"
        name=${name%%:*}
        candidate=$(awk -v name="$name" '$1 == name { print $2 }' <<<"$candidates")
        if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
            continue
        fi
        if [ -z "$op" ] || dpkg --compare-versions "$candidate" "$op" "$wanted"; then
            satisfied=1
        fi
    done
    [ "$satisfied" -eq 1 ] || fail "no installable candidate for '$group'"
done
pass "every dependency has an installable candidate"
# apt's own resolver, simulated: nothing is installed.
if ! apt-get --simulate install "$deb" >"$work/apt.log" 2>&1 ||
    ! grep -Eq "^Inst $app |$app is already the newest version" "$work/apt.log"; then
    fail "apt cannot install it:"$'\n'"$(cat "$work/apt.log")"
fi
pass "apt can install it with its dependencies"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
