# Sourced by tools/check, tools/play and tools/bench: starts what the
# Windows programs need and stops exactly what it started.
#
#   harness_start [display] [sound]   start the named services
#   harness_stop                      stop them again (also on exit)
#
# Exports DISPLAY, XDG_RUNTIME_DIR, WINEPREFIX, WINEDEBUG and ZQ_WINE.

ZQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZQ_HARNESS_DIR=$ZQ_ROOT/build/harness
export ZQ_WINE=/usr/lib/wine/wine64
export WINEPREFIX=$ZQ_ROOT/build/wineprefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs in a headless prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

HARNESS_PIDS=()
HARNESS_WINESERVER=""

harness_free_display() {
  local n
  for n in $(seq 99 199); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      echo $n
      return 0
    fi
  done
  return 1
}

harness_wait_for() {
  local what=$1 tries=$2
  shift 2
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    if [ $tries -le 0 ]; then
      echo "harness: $what did not come up" >&2
      return 1
    fi
    sleep 0.1
  done
}

harness_start_display() {
  local n attempt pid
  # Two runs may pick the same free number at once: the loser tries again.
  for attempt in 1 2 3 4 5; do
    n=$(harness_free_display) || { echo "harness: no free display number" >&2; return 1; }
    Xvfb :$n -screen 0 1280x800x24 -nolisten tcp >"$ZQ_HARNESS_DIR/xvfb.log" 2>&1 &
    pid=$!
    if harness_wait_for "Xvfb on :$n" 100 test -S /tmp/.X11-unix/X$n && kill -0 $pid 2>/dev/null; then
      HARNESS_PIDS+=($pid)
      export DISPLAY=:$n
      harness_wait_for "Xvfb on :$n" 100 xdotool getdisplaygeometry
      return
    fi
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    sleep 0.$((RANDOM % 9 + 1))
  done
  echo "harness: could not start Xvfb" >&2
  return 1
}

harness_start_sound() {
  export XDG_RUNTIME_DIR=$ZQ_HARNESS_DIR/xdg
  rm -rf "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=null" --load="module-native-protocol-unix" \
    >"$ZQ_HARNESS_DIR/pulseaudio.log" 2>&1 &
  HARNESS_PIDS+=($!)
  harness_wait_for "PulseAudio" 100 pactl info
  pactl set-default-sink null >/dev/null
}

harness_start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "harness: creating the Wine prefix"
    "$ZQ_WINE" wineboot -i >"$ZQ_HARNESS_DIR/wineboot.log" 2>&1
    /usr/lib/wine/wineserver -w
  fi
  # A persistent server keeps later starts fast; one already serving this
  # prefix (from another run) is used as it is.
  /usr/lib/wine/wineserver -f -p >"$ZQ_HARNESS_DIR/wineserver.log" 2>&1 &
  local pid=$!
  sleep 0.2
  if kill -0 $pid 2>/dev/null; then
    HARNESS_WINESERVER=$pid
  fi
  # Start the prefix's own services now, detached from any caller's pipes
  # (a test runner waits for the end of its output pipe otherwise).
  "$ZQ_WINE" wineboot </dev/null >/dev/null 2>&1
}

harness_start() {
  mkdir -p "$ZQ_HARNESS_DIR"
  trap harness_stop EXIT
  local what
  for what in "$@"; do
    case $what in
      display) harness_start_display ;;
      sound) harness_start_sound ;;
    esac
  done
  harness_start_wine
}

harness_stop() {
  local i pid
  if [ -n "$HARNESS_WINESERVER" ]; then
    # Ends the server this run started and every process of its prefix.
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait "$HARNESS_WINESERVER" 2>/dev/null || true
    HARNESS_WINESERVER=""
  fi
  for ((i = ${#HARNESS_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${HARNESS_PIDS[$i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  HARNESS_PIDS=()
}
