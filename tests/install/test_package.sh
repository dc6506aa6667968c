#!/bin/sh
# Builds the Debian package as `make deb` does, into a scratch folder, and
# checks it as Debian checks packages: lintian reports no error and no
# warning, and the program in it is stripped of its symbols and of the
# sections a shipped program has no use for. Skipped (exit code 77) where
# lintian or Debian's packaging tools are missing.
#
#   test_package.sh BUILD_DIR
set -eu
build=$1

for tool in lintian dpkg-shlibdeps dpkg-deb readelf; do
    command -v "$tool" >/dev/null 2>&1 || { echo "test_package: no $tool here: skipped"; exit 77; }
done

mkdir -p "$build/tests/tmp"
stage=$(mktemp -d "$build/tests/tmp/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

cpack -G DEB -B "$stage" --config "$build/CPackConfig.cmake" >"$stage/cpack.log" 2>&1 || {
    cat "$stage/cpack.log" >&2
    echo "test_package: cpack failed" >&2
    exit 1
}
deb=$(ls "$stage"/keldar_*.deb)

# lintian warns when run as root, on standard error: only its findings count.
findings=$(lintian "$deb" 2>/dev/null) || true
bad=$(printf '%s\n' "$findings" | grep -E '^[EW]: ' || true)
[ -z "$bad" ] || { echo "test_package: lintian: $bad" >&2; exit 1; }

dpkg-deb -x "$deb" "$stage/root"
sections=$(readelf -S -W "$stage/root/usr/bin/keldar" | awk '{ print $2 }')
for s in .symtab .comment .note .debug_info; do
    if printf '%s\n' "$sections" | grep -qx -- "$s"; then
        echo "test_package: the packaged program keeps $s" >&2
        exit 1
    fi
done
for f in copyright changelog.Debian.gz COPYING README.md; do
    [ -f "$stage/root/usr/share/doc/keldar/$f" ] || { echo "test_package: no $f in the package" >&2; exit 1; }
done
echo "test_package: $(basename "$deb") is lintian-clean"
