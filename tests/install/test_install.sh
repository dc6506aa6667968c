#!/bin/sh
# Installs a build as `make install` does, into a scratch DESTDIR, and
# checks what lands there: exactly the program, its desktop entry, its
# icons in the hicolor theme (SVG and PNGs), its man page, the README and
# the licence; the desktop entry passes desktop-file-validate and names the
# icon by its theme name; the man page renders without a warning and
# names itself for apropos; and `make uninstall`'s script takes every
# file and folder away again.
#
#   test_install.sh BUILD_DIR
set -eu
build=$1
prefix=/usr/local

fail() {
    echo "test_install: $*" >&2
    exit 1
}

mkdir -p "$build/tests/tmp"
stage=$(mktemp -d "$build/tests/tmp/install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage$prefix

DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$stage.log")"
rm -f "$stage.log"

expected="bin/keldar
share/applications/keldar.desktop
share/doc/keldar/COPYING
share/doc/keldar/README.md
share/icons/hicolor/128x128/apps/keldar.png
share/icons/hicolor/16x16/apps/keldar.png
share/icons/hicolor/22x22/apps/keldar.png
share/icons/hicolor/24x24/apps/keldar.png
share/icons/hicolor/256x256/apps/keldar.png
share/icons/hicolor/32x32/apps/keldar.png
share/icons/hicolor/48x48/apps/keldar.png
share/icons/hicolor/64x64/apps/keldar.png
share/icons/hicolor/scalable/apps/keldar.svg
share/man/man1/keldar.1.gz"
got=$(cd "$stage" && find . ! -type d | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "installed files:
$got
expected:
$expected"
[ -x "$root/bin/keldar" ] || fail "the program is not executable"

desktop=$root/share/applications/keldar.desktop
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -qx 'Exec=keldar' "$desktop" || fail "the desktop entry does not start keldar from the PATH"
grep -qx 'Icon=keldar' "$desktop" || fail "the desktop entry does not name the icon by its theme name"
grep -qx 'Categories=AudioVideo;Video;Recorder;' "$desktop" || fail "the desktop entry's categories"

# Each icon's size (its PNG header) is the size folder it is in, and the
# scalable one is SVG.
for icon in "$root"/share/icons/hicolor/*x*/apps/keldar.png; do
    folder=$(basename "$(dirname "$(dirname "$icon")")")
    size=$(od -An -tu1 -j16 -N8 "$icon" |
        awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [ "$size" = "$folder" ] || fail "the icon is $size, in the $folder folder"
done
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/keldar.svg" || fail "the scalable icon is no SVG"

page=$root/share/man/man1/keldar.1.gz
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$stage/keldar.txt") ||
    fail "man -l failed: $warnings"
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
for word in KELDAR_AUDIO_OUT KELDAR_TESTPATTERN keldar.ini -s --help --version Ctrl+Q; do
    grep -q -e "$word" "$stage/keldar.txt" || fail "the man page says nothing of $word"
done
lexgrog "$page" | grep -q '"keldar - ' || fail "the man page's NAME line: $(lexgrog "$page" 2>&1)"

cmake -DDESTDIR="$stage" -DPREFIX="$prefix" -P "$build/uninstall.cmake" >/dev/null ||
    fail "the uninstall script failed"
# Only the folders of the prefix's own layout stay.
left=$(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./bin ./share ./share/man " ] || fail "left after uninstalling: $left"
echo "test_install: installed and uninstalled under $prefix"
