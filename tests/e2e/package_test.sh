#!/usr/bin/env bash
# The Debian package as a fresh machine gets it: built with CPack, its control fields and contents
# read back, then unpacked into a scratch folder (not installed: tests leave the machine alone) and
# its headless runner passes a full run on the default bench from there. Also checks that a board
# maker's library put first on LD_LIBRARY_PATH takes the bench's place.
#
# Usage: package_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps file ldd; do
    if ! command -v "$tool" >/dev/null; then
        echo "package: '$tool' is missing; tools/setup/test-all.sh installs what this test needs" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi
debs=("$work"/out/tarnwick_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no tarnwick_*.deb"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6core6 libqt6gui6 libqt6widgets6 fonts-dejavu-core; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for file in usr/bin/tarnwick usr/bin/tarnwick-run usr/share/applications/tarnwick.desktop usr/share/icons/hicolor/scalable/apps/tarnwick.svg; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
done
# The bench stays out of the loader's default folders, where a board maker's library may live.
bench=$(find "$root/usr/lib" -name libVESKOR.so)
[ -n "$bench" ] || fail "the package lacks libVESKOR.so"
case ${bench#"$root"} in
    /usr/lib/tarnwick/* | /usr/lib/*/tarnwick/*) ;;
    *) fail "libVESKOR.so lies in ${bench#"$root"}, not in a folder of the station's own" ;;
esac

# The desktop entry starts a program that the package installs and shows an icon that it installs.
entry=$root/usr/share/applications/tarnwick.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon_line=$(sed -n 's/^Icon=//p' "$entry")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not a program in /usr/bin"
[ -n "$(find "$root/usr/share/icons" -name "$icon_line.*")" ] || fail "no icon named '$icon_line'"

export VESKOR_BENCH=default
unset LD_LIBRARY_PATH
status=0
"$root/usr/bin/tarnwick-run" >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -qx "Overall: PASS" "$work/run.log"; then
    cat "$work/run.log" >&2
    fail "tarnwick-run from the unpacked package ended with status $status, not 'Overall: PASS'"
fi

mkdir "$work/maker"
cp "$bench" "$work/maker/"
for program in tarnwick tarnwick-run; do
    loaded=$(LD_LIBRARY_PATH=$work/maker ldd "$root/usr/bin/$program" | awk '$1 == "libVESKOR.so" { print $3 }')
    [ "$loaded" = "$work/maker/libVESKOR.so" ] ||
        fail "$program loads '$loaded' although LD_LIBRARY_PATH puts another libVESKOR.so first"
done
echo "package: PASS ($(basename "$deb"))"
