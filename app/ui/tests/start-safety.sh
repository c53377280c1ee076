#!/usr/bin/env bash
# Starts the real application with a hostile temporary folder and stale update copies beside
# it, and checks what it does before any window is answered:
#  - without XDG_RUNTIME_DIR, a "velmora-<uid>" folder someone else made in the temporary
#    folder gives way to a private folder in the user's cache folder (and the log says so);
#  - staged update copies and partial downloads that earlier runs left beside the application
#    are removed;
#  - the settings file is owner-only in an owner-only folder.
set -euo pipefail
built="$1"
built_app="$(cd "$(dirname "$built")/../.." && pwd)"   # .../Velmora.app

work="$(mktemp -d)"
# A bundle of the test's own: only the instance that holds a bundle's update lock removes the
# stale copies beside it, and other tests start the built bundle at the same time. Hard links
# where the file system allows them, a copy elsewhere.
mkdir "$work/bundle"
cp -al "$built_app" "$work/bundle/" 2>/dev/null || { rm -rf "$work/bundle/Velmora.app"; cp -a "$built_app" "$work/bundle/"; }
app="$work/bundle/Velmora.app"
binary="$app/Contents/x86_64-linux/$(basename "$built")"
beside="$work/bundle"
pid=""
stale=""
download=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [ -n "$stale" ] && chmod -R u+w "$stale" 2>/dev/null && rm -rf "$stale"
  [ -n "$download" ] && rm -f "$download"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/config" "$work/cache" "$work/tmp"
chmod 700 "$work/tmp"
taken="$work/tmp/velmora-$(id -u)"
mkdir "$taken"
chmod 777 "$taken"
# As the superuser the folder really belongs to another user; otherwise an open folder stands for it.
if [ "$(id -u)" = 0 ]; then chown 65534:65534 "$taken"; fi

# Made whole in the private folder and moved beside the application in one step, as an
# interrupted update leaves them.
mkdir -p "$work/staged/Velmora.app/Contents/Locked"
chmod 555 "$work/staged/Velmora.app/Contents/Locked"
stale="$(mktemp -u "$beside/.Velmora.app.update-XXXXXX")"
mv -T "$work/staged" "$stale"
download="$(mktemp -u "$beside/.Velmora.app.download-XXXXXX")"
: >"$work/download" && mv -T "$work/download" "$download"

# The sanitizers' settings (suppressions, halting, fork handling) pass through the otherwise empty
# environment, so a run under a sanitizer reports as it does everywhere else.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  if [ -n "${!name+set}" ]; then sanitizer_env+=("$name=${!name}"); fi
done

env -i "${sanitizer_env[@]}" PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state" TMPDIR="$work/tmp" \
  QT_QPA_PLATFORM=offscreen "$binary" >"$work/out.log" 2>&1 &
pid=$!

private="$work/cache/velmora/tmp"
conf="$work/config/Velmora/Velmora.conf"
# Waits for what the start does, not for a time: the ceiling is only for a start that hangs (a
# loaded machine or a sanitizer's build may take many seconds to get there).
for _ in $(seq 1 2400); do
  if [ -d "$private" ] && [ -f "$conf" ] && [ ! -e "$stale" ] && [ ! -e "$download" ] &&
    grep -q "temporary files go to" "$work/out.log"; then break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

fail=0
check() { if ! eval "$2"; then echo "FAILED: $1"; fail=1; else echo "ok: $1"; fi; }
check "a private temporary folder in the cache folder" '[ -d "$private" ] && [ "$(stat -c %a "$private")" = 700 ]'
check "the log says where temporary files go" 'grep -q "temporary files go to" "$work/out.log"'
check "the folder someone else made is left alone and unused" '[ -z "$(ls -A "$taken")" ]'
check "the stale staged copy is removed" '[ ! -e "$stale" ]'
check "the stale download is removed" '[ ! -e "$download" ]'
check "the settings file is owner-only" '[ -f "$conf" ] && [ "$(stat -c %a "$conf")" = 600 ]'
check "the settings folder is owner-only" '[ "$(stat -c %a "$(dirname "$conf")")" = 700 ]'
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
pid=""
check "no sanitizer report" '! grep -qE "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:" "$work/out.log"'
if [ "$fail" != 0 ]; then
  echo "--- application output"
  cat "$work/out.log"
fi
exit "$fail"
