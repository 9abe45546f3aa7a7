#!/bin/sh
# check_package.sh BUILD_DIR: makes the Debian packages from BUILD_DIR (korvane, the window, and
# korvane-cli, the headless programs it depends on), unpacks both into one scratch root and checks
# what a desktop needs from them: programs on the PATH, the updater beside the recorder's real
# executable, the launcher, the icons and the AppStream metadata; that korvane-cli alone pulls in
# no Qt GUI, GStreamer or fonts; what Debian asks of a package (copyright, changelog, man pages,
# maintainer, hardened programs, lintian without errors or warnings); and one version throughout.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$work/out/$(cd "$work/out" && ls korvane_*.deb)
cli_deb=$work/out/$(cd "$work/out" && ls korvane-cli_*.deb)
[ -f "$deb" ] && [ -f "$cli_deb" ] || fail "cpack did not make korvane and korvane-cli"
root=$work/root
cli_root=$work/cli-root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$cli_deb" "$root"
dpkg-deb -x "$cli_deb" "$cli_root"

# Which package holds what: the headless programs, their units, man pages and completion in
# korvane-cli; the window, its updater, sound and desktop files in korvane.
for f in usr/bin/korvane-cli usr/bin/korvane-service usr/lib/systemd/user/korvane-watch.service \
    usr/lib/systemd/user/korvane-service.service usr/share/man/man1/korvane-cli.1.gz \
    usr/share/man/man1/korvane-service.1.gz usr/share/bash-completion/completions/korvane-cli \
    usr/share/doc/korvane-cli/copyright usr/share/doc/korvane-cli/changelog.Debian.gz; do
    [ -e "$cli_root/$f" ] || fail "korvane-cli lacks $f"
done
for f in usr/lib/korvane/korvane usr/share/korvane/tip.mp3 usr/share/applications usr/share/man/man1/korvane.1.gz; do
    [ ! -e "$cli_root/$f" ] || fail "korvane-cli holds $f"
done
dpkg-deb -c "$deb" | grep -q ' ./usr/bin/korvane-cli$' && fail "korvane holds korvane-cli"

[ -L "$root/usr/bin/korvane" ] || fail "/usr/bin/korvane is not a link"
[ "$(readlink "$root/usr/bin/korvane")" = ../lib/korvane/korvane ] || fail "/usr/bin/korvane points elsewhere"
for f in usr/lib/korvane/korvane usr/bin/korvane-cli usr/bin/korvane-service; do
    [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f missing or not executable"
done
[ -f "$root/usr/share/korvane/tip.mp3" ] || fail "reminder sound missing"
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

# The systemd user units, naming the programs where the package puts them.
units=$root/usr/lib/systemd/user
for unit in korvane-service korvane-watch; do
    [ -f "$units/$unit.service" ] || fail "$unit.service missing"
done
grep -qx 'ExecStart="/usr/bin/korvane-service" --pool %E/korvane/pool.json' "$units/korvane-service.service" || fail "korvane-service.service ExecStart"
grep -qx 'ExecStart="/usr/bin/korvane-cli" watch' "$units/korvane-watch.service" || fail "korvane-watch.service ExecStart"
grep -qx 'Wants=korvane-service.service' "$units/korvane-watch.service" || fail "korvane-watch.service Wants"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt5widgets5 libqt5multimedia5-plugins libavformat59 fonts-noto-cjk gstreamer1.0-plugins-good; do
    echo "$depends" | grep -q "$p" || fail "Depends lacks $p"
done
dpkg-deb -f "$deb" Recommends | grep -q xdg-utils || fail "Recommends lacks xdg-utils"
echo "$depends" | grep -Eq "(^|, )korvane-cli \(= $(dpkg-deb -f "$cli_deb" Version)\)(,|$)" || fail "korvane does not depend on this korvane-cli"
# Each library once, with the version dpkg-shlibdeps found.
for d in "$deb" "$cli_deb"; do
    names=$(dpkg-deb -f "$d" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//' | sort)
    dup=$(echo "$names" | uniq -d)
    [ -z "$dup" ] || fail "$(basename "$d") names $dup more than once"
    dpkg-deb -f "$d" Depends | tr ',' '\n' | grep -Eq '^ *libav(format|codec|util)[0-9]+ *$' && fail "$(basename "$d") has an unversioned FFmpeg dependency"
    dpkg-deb -f "$d" Homepage | grep -Eq '^https://' || fail "$(basename "$d") has no Homepage"
    dpkg-deb -f "$d" Static-Built-Using | grep -Eq '^sqlitecpp \(= [^)]+\)$' || fail "$(basename "$d") does not name SQLiteCpp in Static-Built-Using"
done
grep -q '^Comment: SQLiteCpp' "$cli_root/usr/share/doc/korvane-cli/copyright" || fail "copyright does not name SQLiteCpp"

# What installing korvane-cli alone brings, from an empty system (apt's own resolver on this
# machine's package lists): no Qt GUI or Widgets, no GStreamer, no fonts. Debian's FFmpeg libraries
# themselves pull in a few X client libraries and a font (libva-x11-2, librsvg2-2 -> fontconfig ->
# fonts-dejavu-core); what comes only through them is theirs, not ours, and is allowed.
closure() {
    : >"$work/status"
    apt-get -s -o Dir::State::status="$work/status" -o Debug::NoLocking=1 -o APT::Install-Recommends=0 \
        -o APT::Install-Suggests=0 install "$@" 2>"$work/apt.err" | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | sort -u
}
if apt-cache policy libqt5core5a 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    closure "$cli_deb" >"$work/cli.closure"
    grep -qx korvane-cli "$work/cli.closure" || { cat "$work/apt.err" >&2; fail "apt cannot install korvane-cli"; }
    closure libavformat59 libavcodec59 libavutil57 >"$work/ffmpeg.closure"
    forbidden=$(grep -E '^(libqt5gui5|libqt5gui5-gles|libqt5widgets5|gstreamer1\.0-.*|libgstreamer.*)$' "$work/cli.closure" || true)
    [ -z "$forbidden" ] || fail "korvane-cli pulls in $forbidden"
    ours=$(grep -E '^(fonts-.*|libx11-6|libxcb1|xserver-.*)$' "$work/cli.closure" | grep -vxFf "$work/ffmpeg.closure" || true)
    [ -z "$ours" ] || fail "korvane-cli pulls in $ours (not through FFmpeg)"
    echo "korvane-cli brings $(wc -l <"$work/cli.closure") packages"
    closure "$cli_deb" "$deb" | grep -qx korvane || { cat "$work/apt.err" >&2; fail "apt cannot install korvane with korvane-cli"; }
else
    echo "no package lists (apt-get update): the dependency closure is not checked"
fi

# One version: project(VERSION), as the programs print it, in the package, the changelog and the
# AppStream release; cpack refuses another.
version=$("$root/usr/bin/korvane-cli" --version | sed -n 's/^korvane-cli //p')
[ -n "$version" ] || fail "korvane-cli --version"
for p in usr/bin/korvane-service usr/lib/korvane/korvane; do
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/$p" --version)" = "$(basename "$p") $version" ] || fail "$p --version"
done
package_version=$(dpkg-deb -f "$deb" Version)
case $package_version in "$version"-[0-9]*) ;; *) fail "package version $package_version is not $version" ;; esac
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
if cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/other" -D CPACK_PACKAGE_VERSION="$version.1" >"$work/other.log" 2>&1; then
    fail "cpack made a package of another version"
fi

for doc in "$root/usr/share/doc/korvane" "$root/usr/share/doc/korvane-cli"; do
    head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "copyright is not machine-readable"
    [ "$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | sed -n 's/^korvane (\([^)]*\)).*/\1/p')" = "$package_version" ] || fail "changelog does not begin with $package_version"
done
[ "$(dpkg-deb -f "$cli_deb" Version)" = "$package_version" ] || fail "korvane-cli has another version"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
echo "$maintainer" | grep -Eq '^[^<]+ <[^@ ]+@[a-z0-9-]+(\.[a-z0-9-]+)*\.[a-z]{2,}>$' || fail "maintainer $maintainer"
echo "$maintainer" | grep -Eqv '@(localhost|example\.)' || fail "maintainer $maintainer"
for page in korvane korvane-cli korvane-service; do
    man=$root/usr/share/man/man1/$page.1.gz
    [ -s "$man" ] || fail "man page $page.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
    gzip -dc "$man" | grep -q "^\.TH .*\"Korvane $version\"" || fail "man page $page names another version"
done
[ -s "$root/usr/share/bash-completion/completions/korvane-cli" ] || fail "bash completion"
bash -n "$root/usr/share/bash-completion/completions/korvane-cli" || fail "bash completion does not parse"

# The systemd user units, where the tree has them.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for unit in korvane-service.service korvane-watch.service; do
    if [ -n "$(find "$src" -path "$build" -prune -o -name "$unit" -print | head -n 1)" ]; then
        [ -s "$root/usr/lib/systemd/user/$unit" ] || fail "user unit $unit"
    fi
done

# Debian's hardening: full RELRO with BIND_NOW, stack protector and fortified libc calls.
for p in usr/lib/korvane/korvane usr/lib/korvane/Upgrade usr/bin/korvane-cli usr/bin/korvane-service; do
    [ -e "$root/$p" ] || continue
    readelf -lW "$root/$p" | grep -q GNU_RELRO || fail "$p has no RELRO"
    readelf -dW "$root/$p" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$p is not linked with BIND_NOW"
    readelf -sW --dyn-syms "$root/$p" | grep -q '__stack_chk_fail' || fail "$p has no stack protector"
    readelf -sW --dyn-syms "$root/$p" | grep -Eq '__[a-z0-9_]+_chk(@|$)' || fail "$p has no fortified calls"
done

# No error, and no warning but those the README lists as kept: initial-upload-closes-no-bugs (the
# package is not uploaded to Debian, so its first changelog entry closes no ITP bug).
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" "$cli_deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
    if grep '^[EW]: ' "$work/lintian.log" | grep -v ' initial-upload-closes-no-bugs '; then
        fail "lintian warns"
    fi
fi
echo "packages ok: $(basename "$deb") $(basename "$cli_deb")"
