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
trap 'rm -rf "$work"; rm -f "$build/install_manifest_Unspecified.txt" "$build/install_manifest_Unspecified.txt.destdir"' EXIT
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

if [ "$fail" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$fail"
