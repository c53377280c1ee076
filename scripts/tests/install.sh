#!/usr/bin/env bash
# `make install` into a staging folder (DESTDIR) and `make uninstall` after it: the files are
# exactly those of the install manifest, laid out for a desktop (launcher, entry, template type,
# icons at their sizes); the entry validates; the installed launcher answers --help, --version and
# a mistyped option in a terminal without a display; the uninstall leaves nothing.
#   scripts/tests/install.sh <build folder>
set -uo pipefail
build=$(cd "${1:?usage: install.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$build/install_manifest_Unspecified.txt" "$build/install_manifest_Unspecified.txt.destdir" "$build/install_manifest_Unspecified.txt.folders"' EXIT
fail=0
problem() { echo "FAILED: $*"; fail=1; }

# The install writes its manifest into the build folder: one install at a time.
exec 9>"$build/.install-lock"
flock 9
dest="$work/dest"
# One component holds everything; naming it keeps the developer's own install_manifest.txt.
if ! DESTDIR="$dest" cmake --install "$build" --prefix /usr --component Unspecified >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  problem "the install failed"
fi
manifest="$work/manifest"
cp "$build/install_manifest_Unspecified.txt" "$manifest" 2>/dev/null || problem "no install manifest"
cp "$build/install_manifest_Unspecified.txt.destdir" "$manifest.destdir" 2>/dev/null || problem "no record of the install's folder"
[ "$(cat "$manifest.destdir" 2>/dev/null)" = "$dest" ] || problem "the install recorded '$(cat "$manifest.destdir" 2>/dev/null)', not '$dest'"
echo >>"$manifest"

# Exactly the manifest's files, no more, no fewer.
diff <(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) <(grep -v '^$' "$manifest" | sort) >"$work/diff" ||
  { cat "$work/diff"; problem "the staged files differ from the manifest"; }

usr="$dest/usr"
for f in bin/velmora share/applications/velmora.desktop share/mime/packages/velmora.xml share/doc/velmora/copyright \
  lib/velmora/Velmora.app/Contents/Info.plist lib/velmora/Velmora.app/Contents/x86_64-linux/velmora \
  "lib/velmora/Velmora.app/Contents/Resources/audio units/Corvessa.core/Contents/Info.plist" \
  lib/velmora/Velmora.app/Contents/Resources/Templates.xml; do
  [ -e "$usr/$f" ] || problem "missing $f"
done
[ "$(readlink "$usr/bin/velmora")" = "../lib/velmora/Velmora.app/Contents/x86_64-linux/velmora" ] ||
  problem "the launcher is not a relative link into the bundle: $(readlink "$usr/bin/velmora")"
for size in 16 22 24 32 48 64 128; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/velmora.png"
  if [ ! -f "$icon" ]; then problem "no ${size}x${size} icon"; continue; fi
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$size $size" ] || problem "the ${size}x${size} icon is ${w}x${h}"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$usr/share/applications/velmora.desktop" || problem "the desktop entry does not validate"
else
  problem "desktop-file-validate is not installed (scripts/install-deps brings it)"
fi
grep -q '^Exec=velmora %F$' "$usr/share/applications/velmora.desktop" || problem "the entry does not hand over files"
grep -q 'application/x-velmora-template' "$usr/share/applications/velmora.desktop" || problem "the entry does not take templates"
xmllint --noout "$usr/share/mime/packages/velmora.xml" || problem "the MIME package is not well-formed"
grep -q 'pattern="\*\.vltemplate"' "$usr/share/mime/packages/velmora.xml" || problem "the MIME package does not name .vltemplate"

# The installed launcher in a terminal without a display.
launcher="$usr/bin/velmora"
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
out=$(cd "$work" && nodisplay "$launcher" --help 2>"$work/err"); status=$?
[ "$status" = 0 ] && [[ "$out" == "Usage: velmora "* ]] && [ ! -s "$work/err" ] ||
  problem "--help: status $status, output '${out%%$'\n'*}', error '$(cat "$work/err")'"
out=$(cd "$work" && nodisplay "$launcher" --version 2>"$work/err"); status=$?
[ "$status" = 0 ] && [[ "$out" =~ ^Velmora\ [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  problem "--version: status $status, output '$out'"
out=$(cd "$work" && nodisplay "$launcher" --no-such-option 2>"$work/err"); status=$?
[ "$status" = 2 ] && [ -z "$out" ] && grep -q "unknown option '--no-such-option'" "$work/err" ||
  problem "an unknown option: status $status, error '$(cat "$work/err")'"
touch "$work/-live.wav"
out=$(cd "$work" && nodisplay "$launcher" -live.wav 2>"$work/err"); status=$?
[ "$status" = 1 ] && grep -q "needs a graphical session" "$work/err" ||
  problem "a file named like an option, without a display: status $status, error '$(cat "$work/err")'"
[ "$(wc -l <"$work/err")" = 1 ] || problem "without a display it says more than one line: $(cat "$work/err")"

# Run once where it may write beside its bundle, it leaves its update lock there.
. "$here/scripts/tests/run-once.sh"
run_once "$launcher" "$usr/lib/velmora/.Velmora.app.update-lock" "$work/home" || problem "the staged application did not run"

# The uninstall removes exactly what the install wrote, and the bundle's folders with it, what
# the application made beside the bundle, and every folder the install made in the staging
# folder (it made them all): a staged uninstall left 25 empty ones.
cp "$build/install_manifest_Unspecified.txt.folders" "$manifest.folders" 2>/dev/null || problem "no record of the folders the install made"
grep -qx '/usr/share/icons/hicolor/16x16/apps' "$manifest.folders" || problem "the record of folders made lacks the icons' folder"
grep -qx '/usr' "$manifest.folders" || problem "the record of folders made lacks the prefix"
DESTDIR="$dest" bash "$here/scripts/uninstall" "$manifest" || problem "the uninstall failed"
left=$(find "$dest" \( -type f -o -type l \) | head -5)
[ -z "$left" ] || problem "left after the uninstall: $left"
[ ! -e "$usr/lib/velmora" ] || problem "the bundle folder is left after the uninstall"
[ ! -e "$usr/share/doc/velmora" ] || problem "share/doc/velmora is left after the uninstall"
left=$(find "$dest" -mindepth 1 | head -5)
[ -z "$left" ] || problem "folders the install made are left after the uninstall: $left"
[ -d "$dest" ] || problem "the staging folder itself, named by the installer, was removed"

if [ "$fail" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$fail"
