#!/usr/bin/env bash
# Builds the Debian package from a configured build tree, checks its control
# fields, contents and (where lintian is installed) its policy, installs it
# into a throw-away root with dpkg, and starts the installed program there on
# the offscreen platform in a network namespace of its own.
# Usage: deb_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
export PATH="$PATH:/usr/sbin:/sbin"

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps unshare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed here"
done
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v fakeroot >/dev/null || skip "installing with dpkg needs root or fakeroot"
  as_root=(fakeroot)
fi
if [ "$(id -u)" -eq 0 ]; then isolate=(--net --); else isolate=(-r -n --); fi
unshare "${isolate[@]}" true 2>/dev/null ||
  skip "no private network namespace here (unshare ${isolate[*]} failed)"

scratch=$(mktemp -d "$build/test-package.XXXXXX")
app=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- build -----------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack did not build the package"
fi
arch=$(dpkg --print-architecture)
deb="$scratch/out/tavrix_${version}_${arch}.deb"
[ -f "$deb" ] || fail "expected $(basename "$deb"); cpack made: $(ls "$scratch/out")"

# --- control fields --------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tavrix ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
# Computed by dpkg-shlibdeps (names differ between releases, so match the
# start), and the run-time ones it cannot see.
for want in 'libc6' 'libqt6widgets6' 'libqt6gui6' 'libqt6core6' 'libssh-' 'libcurl' \
            'libsecret-1-0' 'libpcre2-8' 'libidn' 'libssl' 'libstdc\+\+6' \
            'fonts-noto-color-emoji' 'qt6-translations-l10n'; do
  grep -Eq "(^|, )${want}" <<<"$depends" || fail "Depends lacks $want: $depends"
done
grep -q 'gnome-keyring' <<<"$(field Recommends)" || fail "Recommends: $(field Recommends)"

# --- contents --------------------------------------------------------------
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for f in ./usr/bin/tavrix ./usr/share/applications/tavrix.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tavrix.svg \
         ./usr/share/icons/hicolor/256x256/apps/tavrix.png \
         ./usr/share/man/man1/tavrix.1.gz ./usr/share/doc/tavrix/copyright \
         ./usr/share/doc/tavrix/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
if grep -v '^\./usr/\|^\./$' <<<"$contents" | grep -q .; then
  fail "files outside /usr: $(grep -v '^\./usr/\|^\./$' <<<"$contents" | tr '\n' ' ')"
fi

# --- policy ----------------------------------------------------------------
if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown for a person to read.
  rc=0
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$scratch/lintian.log" || true
  [ "$rc" -eq 0 ] || fail "lintian found errors"
else
  echo "note: lintian is not installed; policy checks left out"
fi

# --- install into a throw-away root ----------------------------------------
# The root's package database is this machine's, so dpkg checks every
# dependency against what is really installed here; only the files of this
# package land in the root.
root="$scratch/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
if ! "${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-not-root --install "$deb" \
     >"$scratch/dpkg.log" 2>&1; then
  cat "$scratch/dpkg.log"
  fail "dpkg could not install the package (dependencies missing on this machine?)"
fi
dpkg --root="$root" --status tavrix | grep -qx 'Status: install ok installed' ||
  fail "dpkg does not list tavrix as installed"
exe="$root/usr/bin/tavrix"
[ -x "$exe" ] || fail "no executable $exe"
desktop="$root/usr/share/applications/tavrix.desktop"
grep -qx 'Name\[ru\]=Таврикс' "$desktop" || fail "no Russian name in the menu entry"
grep -qx 'Exec=tavrix' "$desktop" || fail "the menu entry does not start tavrix"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the menu entry"
fi
# Nothing points back into the build tree, and every library is found.
if readelf -d "$exe" | grep -Eq 'RPATH|RUNPATH'; then fail "the installed program has a run path"; fi
if ldd "$exe" | grep -q 'not found'; then ldd "$exe"; fail "libraries not found"; fi

# --- start the installed program -------------------------------------------
# Offscreen, with an empty home, in a network namespace whose loopback is
# down: its start-up page read and probe send nothing anywhere.
home="$scratch/home"
mkdir -p "$home"
(cd "$scratch" && exec env -u XDG_CONFIG_HOME -u APPDATA HOME="$home" QT_QPA_PLATFORM=offscreen \
   unshare "${isolate[@]}" "$exe" >"$scratch/app.log" 2>&1) &
app=$!
settings="$home/.config/tavrix/settings.json"
for _ in $(seq 150); do
  [ -s "$settings" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
sleep 0.3
if ! kill -0 "$app" 2>/dev/null; then
  cat "$scratch/app.log"
  fail "the installed program ended at start-up"
fi
[ -s "$settings" ] || { cat "$scratch/app.log"; fail "the installed program wrote no settings.json"; }
grep -q '"update_url"' "$settings" || fail "settings.json without update_url: $(cat "$settings")"
echo "installed $(basename "$deb") into a throw-away root; the program started and wrote its settings"
