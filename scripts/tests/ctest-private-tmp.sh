#!/usr/bin/env bash
# scripts/ctest-private-tmp against a stand-in ctest that leaves what each case asks for: the
# run's status, what it reports, and that its temporary folder is gone afterwards either way.
set -uo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/ctest-private-tmp"

work="$(mktemp -d)"
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build" "$work/tmp"
# The stand-in: notes where it ran and with which temporary folder, then does what the case says.
cat >"$work/bin/ctest" <<'STANDIN'
#!/usr/bin/env bash
printf '%s\n%s\n%s\n' "$PWD" "$TMPDIR" "$*" >"$NOTES"
case "$CASE" in
  clean) ;;
  file) echo x >"$TMPDIR/qt_temp-Ab12Cd" ;;
  folder) mkdir -p "$TMPDIR/brv-queue-fuzz-Ab12Cd/logs" ;;
  read-only) mkdir -p "$TMPDIR/locked/inner" && touch "$TMPDIR/locked/inner/f" && chmod 500 "$TMPDIR/locked/inner" "$TMPDIR/locked" ;;
  reused-empty) mkdir "$TMPDIR/runtime-$(id -un)" "$TMPDIR/velmora-$(id -u)" "$TMPDIR/pulse-Ab12Cd" ;;
  reused-full) mkdir "$TMPDIR/velmora-$(id -u)" && touch "$TMPDIR/velmora-$(id -u)/Ab12.caf" ;;
  failed) exit 8 ;;
  failed-and-left) touch "$TMPDIR/left" && exit 8 ;;
esac
exit 0
STANDIN
chmod +x "$work/bin/ctest"

fail=0
# case | expected status | a word the report must name ("" for no report)
while IFS='|' read -r name want named; do
  notes="$work/notes-$name"
  output="$(cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" CASE="$name" NOTES="$notes" \
    bash "$script" build -j 3 -L ui 2>&1)"
  status=$?
  used="$(sed -n 2p "$notes" 2>/dev/null)"
  problems=()
  [ "$status" = "$want" ] || problems+=("status $status, not $want")
  [ "$(sed -n 1p "$notes" 2>/dev/null)" = "$work/build" ] || problems+=("ctest did not run in the build folder")
  [ "$(sed -n 3p "$notes" 2>/dev/null)" = "-j 3 -L ui" ] || problems+=("ctest did not get the arguments")
  case "$used" in "$work/tmp/velmora-ctest-"??????) ;; *) problems+=("temporary folder '$used'") ;; esac
  [ ! -e "$used" ] || problems+=("the temporary folder is still there")
  [ -z "$(ls -A "$work/tmp")" ] || problems+=("something is left in the caller's temporary folder")
  if [ -n "$named" ]; then
    grep -q -- "$named" <<<"$output" || problems+=("the report does not name $named")
  else
    ! grep -q "left" <<<"$output" || problems+=("a report when nothing was left: $output")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: ${problems[*]}"
    fail=1
  fi
done <<'CASES'
clean|0|
file|1|qt_temp-Ab12Cd
folder|1|brv-queue-fuzz-Ab12Cd/logs
read-only|1|locked/inner
reused-empty|0|
reused-full|1|Ab12.caf
failed|8|
failed-and-left|8|left
CASES
exit "$fail"
