# Sourced by the install tests. run_once <launcher> <lock it takes> <private home>: starts the
# installed application once, as a user starts it (offscreen, in a private home), and stops it
# once it holds its bundle's update lock; fails when it ends or never takes the lock first.
run_once() {
  local launcher=$1 lock=$2 home=$3 pid waited=0
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
    "$launcher" >"$home/run.log" 2>&1 &
  pid=$!
  # Bounded, generously: the lock is taken early in the start.
  while [ ! -e "$lock" ] && kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 1200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local took=0
  [ -e "$lock" ] && took=1
  kill -TERM "$pid" 2>/dev/null
  waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ "$took" != 1 ]; then
    echo "the application took no update lock at $lock:"
    cat "$home/run.log"
    return 1
  fi
  return 0
}
