#!/bin/sh
# check_package.sh BUILD_DIR: makes the Debian package from BUILD_DIR, unpacks it into a scratch
# root and checks what a desktop needs from it: programs on the PATH, the updater beside the
# recorder's real executable, the launcher, the icons and the AppStream metadata.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

[ -L "$root/usr/bin/korvane" ] || fail "/usr/bin/korvane is not a link"
[ "$(readlink "$root/usr/bin/korvane")" = ../lib/korvane/korvane ] || fail "/usr/bin/korvane points elsewhere"
for f in usr/lib/korvane/korvane usr/bin/korvane-cli usr/bin/korvane-service; do
    [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f missing or not executable"
done
[ -f "$root/usr/lib/korvane/res/audio/tip.mp3" ] || fail "reminder sound missing"
if [ -e "$build/bin/Upgrade" ]; then
    [ -x "$root/usr/lib/korvane/Upgrade" ] || fail "Upgrade is not beside the recorder"
fi
[ ! -e "$root/usr/bin/Upgrade" ] || fail "Upgrade must not be on the PATH"
"$root/usr/bin/korvane-cli" --help >/dev/null || fail "the installed korvane-cli does not run"

desktop=$root/usr/share/applications/org.korvane.Korvane.desktop
[ -f "$desktop" ] || fail "desktop entry missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Name=Korvane' "$desktop" || fail "Name"
grep -q '^Name\[zh_CN\]=.' "$desktop" || fail "Chinese name"
grep -qx 'Categories=AudioVideo;Recorder;' "$desktop" || fail "Categories"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -e "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not on the PATH"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16x16 32x32 48x48 128x128 256x256; do
    [ -s "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "icon $size"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "scalable icon"

metainfo=$root/usr/share/metainfo/org.korvane.Korvane.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q '<launchable type="desktop-id">org.korvane.Korvane.desktop</launchable>' "$metainfo" || fail "launchable"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt5widgets5 libqt5multimedia5-plugins libavformat59 fonts-noto-cjk gstreamer1.0-plugins-good; do
    echo "$depends" | grep -q "$p" || fail "Depends lacks $p"
done
dpkg-deb -f "$deb" Recommends | grep -q xdg-utils || fail "Recommends lacks xdg-utils"
echo "package ok: $(basename "$deb")"
