#!/usr/bin/env bash
# The Debian package, installed with dpkg on this system and removed with apt-get after root has
# run the installed application once: the removal says nothing of folders left behind, and no
# path of the package is left (the update lock the run took beside the bundle kept
# /usr/lib/velmora, with dpkg's "directory not empty" warning). Skipped (77) where it cannot run
# as root, without dpkg or apt-get, or where this system already has a Velmora of its own.
#   scripts/tests/package.sh <build folder>
set -uo pipefail
build=$(cd "${1:?usage: package.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIPPED: installing a package on the system needs root"; exit 77; }
for tool in dpkg dpkg-deb apt-get cpack; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
if dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIPPED: this system has a velmora package of its own; it is left alone"
  exit 77
fi
for path in /usr/lib/velmora /usr/bin/velmora /usr/share/doc/velmora; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "SKIPPED: $path is there without the package; it is left alone"; exit 77; fi
done
work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 1 ] && apt-get purge -y -o DPkg::Lock::Timeout=600 velmora >/dev/null 2>&1
  for kept in install_manifest.txt install_manifest.txt.destdir install_manifest.txt.folders; do
    if [ -e "$work/kept/$kept" ]; then cp -p "$work/kept/$kept" "$build/$kept"; else rm -f "$build/$kept"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
problem() { echo "FAILED: $*"; fail=1; }

# The package's own install writes cmake's manifest into the build folder: one install at a
# time, and the developer's manifest of `make install` comes back afterwards.
exec 9>"$build/.install-lock"
flock 9
mkdir -p "$work/kept"
for kept in install_manifest.txt install_manifest.txt.destdir install_manifest.txt.folders; do
  [ -e "$build/$kept" ] && cp -p "$build/$kept" "$work/kept/$kept"
done
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; problem "cpack failed"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name 'velmora_*.deb' | head -1)
[ -n "$deb" ] || { problem "cpack made no package"; exit 1; }
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './prerm' || problem "the package has no prerm step"

if ! dpkg -i "$deb" >"$work/install.log" 2>&1; then
  installed=1
  if grep -q 'dependency problems\|depends on' "$work/install.log"; then
    echo "SKIPPED: the package's dependencies are not all installed here:"
    tail -5 "$work/install.log"
    exit 77
  fi
  cat "$work/install.log"
  problem "the package did not install"
  exit 1
fi
installed=1
dpkg -L velmora | sort >"$work/paths"
grep -qx /usr/lib/velmora/Velmora.app/Contents/x86_64-linux/velmora "$work/paths" || problem "the package has no application"

# Root runs the installed application once.
. "$here/scripts/tests/run-once.sh"
run_once /usr/bin/velmora /usr/lib/velmora/.Velmora.app.update-lock "$work/home" || problem "the installed application did not run"

apt-get remove -y -o DPkg::Lock::Timeout=600 velmora >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; problem "apt-get remove failed"; }
installed=0
grep -i 'not empty\|not removed' "$work/remove.log" && problem "the removal left folders: $(grep -i 'not empty' "$work/remove.log")"
[ ! -e /usr/lib/velmora ] || problem "/usr/lib/velmora is left: $(ls -A /usr/lib/velmora | head -5)"
while IFS= read -r path; do
  case "$path" in
    /usr/lib/velmora* | /usr/share/doc/velmora* | /usr/bin/velmora | */velmora.desktop | */velmora.xml | */velmora.png)
      if [ -e "$path" ] || [ -L "$path" ]; then problem "left after the removal: $path"; fi ;;
  esac
done <"$work/paths"
dpkg-query -W -f='${Status}' velmora 2>/dev/null | grep -q 'ok installed' && problem "the package is still installed"

if [ "$fail" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$fail"
