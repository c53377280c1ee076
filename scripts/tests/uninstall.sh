#!/usr/bin/env bash
# `make uninstall` removes what the last install wrote, in the tree it wrote it to, and nothing
# else: a tree standing for the system (installed without a staging folder), a staged install of
# the same prefix over it and a plain uninstall (no DESTDIR, as the README has it) must empty the
# staging folder, its bundle and documentation folders included, and leave the other tree whole.
# A later install elsewhere moves the uninstall there; a DESTDIR that is not the last install's,
# a manifest path that climbs out of the staging folder, or a link inside it, removes nothing.
#   scripts/tests/uninstall.sh <build folder>
set -uo pipefail
build=$(cd "${1:?usage: uninstall.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$build/install_manifest_Unspecified.txt" "$build/install_manifest_Unspecified.txt.destdir" "$build/install_manifest_Unspecified.txt.folders"' EXIT
fail=0
problem() { echo "FAILED: $*"; fail=1; }
manifest="$build/install_manifest_Unspecified.txt"
files() { (cd "$1" 2>/dev/null && find . \( -type f -o -type l \) | sort); }

# One component holds everything; naming it keeps the developer's own install_manifest.txt.
install_into() {  # <DESTDIR or empty> <prefix>
  if ! env ${1:+DESTDIR="$1"} cmake --install "$build" --prefix "$2" --component Unspecified >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    problem "the install into '$1' '$2' failed"
  fi
}
uninstall() { (cd "$work" && bash "$here/scripts/uninstall" "$manifest") >"$work/uninstall.log" 2>&1; }

exec 9>"$build/.install-lock"
flock 9
system="$work/system"
install_into "" "$system"
files "$system" >"$work/system.before"
grep -q 'lib/velmora/Velmora.app/Contents/x86_64-linux/velmora' "$work/system.before" || problem "the system tree has no application"

# Staged over the same prefix, then a plain uninstall: the staged files go, the system's stay.
stage="$work/stage"
(cd "$work" && env DESTDIR=stage cmake --install "$build" --prefix "$system" --component Unspecified >"$work/install.log" 2>&1) ||
  { cat "$work/install.log"; problem "the staged install failed"; }
[ -n "$(files "$stage")" ] || problem "the staged install wrote nothing"
env -u DESTDIR bash -c 'cd "$1" && bash "$2/scripts/uninstall" "$3"' _ "$work" "$here" "$manifest" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; problem "the plain uninstall of the staged install failed"; }
left=$(files "$stage" | head -5)
[ -z "$left" ] || problem "the staged files are left after the uninstall: $left"
[ ! -e "$stage$system/lib/velmora" ] || problem "the staged bundle folder is left"
[ ! -e "$stage$system/share/doc/velmora" ] || problem "the staged share/doc/velmora is left"
diff "$work/system.before" <(files "$system") >"$work/diff" || { cat "$work/diff"; problem "the uninstall changed the system tree"; }

# Installed again elsewhere: a DESTDIR that is not that install's removes nothing; a plain
# uninstall removes the new tree.
other="$work/other"
install_into "$other" /usr
files "$other" >"$work/other.before"
mkdir -p "$stage"
DESTDIR="$stage" bash "$here/scripts/uninstall" "$manifest" >"$work/uninstall.log" 2>&1 &&
  problem "an uninstall into another DESTDIR than the install's succeeded"
grep -q "the last install went into '$other'" "$work/uninstall.log" || problem "the refusal does not say where: $(cat "$work/uninstall.log")"
diff "$work/other.before" <(files "$other") >/dev/null || problem "a refused uninstall removed files"
uninstall || { cat "$work/uninstall.log"; problem "the uninstall of the second install failed"; }
left=$(files "$other" | head -5)
[ -z "$left" ] || problem "left after the second uninstall: $left"
[ ! -e "$other/usr/share/doc/velmora" ] || problem "share/doc/velmora is left after the second uninstall"
diff "$work/system.before" <(files "$system") >/dev/null || problem "the second uninstall changed the system tree"

# A manifest whose paths leave the staging folder, by .. or through a link inside it.
victim="$work/victim"
mkdir -p "$victim/lib" "$work/crafted/usr"
touch "$victim/kept" "$victim/lib/kept"
ln -s "$victim/lib" "$work/crafted/usr/lib"
printf '%s\n' "/../victim/kept" "/usr/lib/kept" >"$work/manifest"
printf '%s\n' "$work/crafted" >"$work/manifest.destdir"
bash "$here/scripts/uninstall" "$work/manifest" >"$work/uninstall.log" 2>&1 && problem "an escaping manifest was taken"
[ -e "$victim/kept" ] || problem "a path climbing out by .. was removed"
[ -e "$victim/lib/kept" ] || problem "a path through a link inside the staging folder was removed"
# Without the record of where the install went nothing is guessed.
rm -f "$work/manifest.destdir"
printf '%s\n' "$system/bin/velmora" >"$work/manifest"
bash "$here/scripts/uninstall" "$work/manifest" >"$work/uninstall.log" 2>&1 && problem "a manifest without its install's folder was taken"
[ -L "$system/bin/velmora" ] || problem "a manifest without its install's folder removed a file"

# On the system under a prefix that was not there (as /usr/local with nothing in it): the install
# generates the desktop's MIME database and caches there, the application run once takes its
# update lock beside its bundle, and the uninstall leaves not one path of it (it left 35: the
# generated database, two caches and 21 folders).
. "$here/scripts/tests/run-once.sh"
fresh="$work/fresh"
mkdir -p "$fresh"
install_into "" "$fresh/usr/local"
run_once "$fresh/usr/local/bin/velmora" "$fresh/usr/local/lib/velmora/.Velmora.app.update-lock" "$work/home" ||
  problem "the application under the fresh prefix did not run"
uninstall || { cat "$work/uninstall.log"; problem "the uninstall under the fresh prefix failed"; }
left=$(cd "$fresh" && find . -mindepth 1 | sort | head -40)
[ -z "$left" ] || problem "left under the fresh prefix after the uninstall: $left"
[ -d "$fresh" ] || problem "the folder that was there before the install was removed"

# The neighbour: a prefix whose desktop folders were there and hold another application's entry
# and type. They stay, with that application's files, and the databases still describe it.
kept="$work/kept/usr/local"
mkdir -p "$kept/share/applications" "$kept/share/mime/packages" "$kept/share/icons/hicolor/48x48/apps" "$kept/bin"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other %%F\nMimeType=application/x-other-thing;\n' \
  >"$kept/share/applications/other.desktop"
printf '<?xml version="1.0"?>\n<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n <mime-type type="application/x-other-thing"><glob pattern="*.otherthing"/></mime-type>\n</mime-info>\n' \
  >"$kept/share/mime/packages/other.xml"
cp "$here/resources/images/vl.png" "$kept/share/icons/hicolor/48x48/apps/other.png" 2>/dev/null || touch "$kept/share/icons/hicolor/48x48/apps/other.png"
command -v update-mime-database >/dev/null && update-mime-database "$kept/share/mime" >/dev/null 2>&1
install_into "" "$kept"
uninstall || { cat "$work/uninstall.log"; problem "the uninstall under the kept prefix failed"; }
for f in share/applications/other.desktop share/mime/packages/other.xml share/icons/hicolor/48x48/apps/other.png; do
  [ -e "$kept/$f" ] || problem "another application's $f went with the uninstall"
done
for d in bin share/applications share/mime/packages share/icons/hicolor/48x48/apps; do
  [ -d "$kept/$d" ] || problem "the folder $d that was there before the install was removed"
done
[ ! -e "$kept/lib/velmora" ] || problem "the bundle folder is left under the kept prefix"
[ ! -e "$kept/share/icons/hicolor/16x16" ] || problem "a folder the install made under the kept prefix is left"
if command -v update-mime-database >/dev/null; then
  grep -q 'otherthing' "$kept/share/mime/globs2" 2>/dev/null || problem "the refreshed MIME database no longer knows the other type"
  grep -q 'vltemplate' "$kept/share/mime/globs2" 2>/dev/null && problem "the refreshed MIME database still knows the template type"
fi

if [ "$fail" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$fail"
