#!/bin/bash
# Drives InputKeys: sends keys to the library's real window with xdotool
# and checks what the key state and pad 1 merged with the keyboard report
# while each key is held, and that a keypad key held across a NumLock
# change is up again once released.
set -u
exe=$1
wine=${ZQ_WINE:-/usr/lib/wine/wine64}
"$wine" "$exe" >keys.out 2>&1 &
pid=$!
mark=0

numlock_changed=0

fail() {
  echo "$1"
  cat keys.out
  [ $numlock_changed = 1 ] && xdotool key Num_Lock 2>/dev/null
  kill $pid 2>/dev/null
  exit 1
}

# Waits (up to `tries` tenths of a second) for a line written after the
# previous match; false when it does not come. The program writes CR LF.
wait_line() {
  local line=$1 tries=$2
  for _ in $(seq "$tries"); do
    if tail -n +$((mark + 1)) keys.out | tr -d '\r' | grep -qx "$line"; then
      mark=$(wc -l <keys.out)
      return 0
    fi
    sleep 0.1
  done
  return 1
}

expect() {
  wait_line "$1" 300 || fail "no line \"$1\""
}

expect ready
wid=$(xdotool search --name ZqInputKeys | head -1)
[ -n "$wid" ] || fail "the window did not appear on $DISPLAY"

# Key held: the line it gives; released: nothing is down again. A key sent
# before the window takes keys is sent again.
hold() {
  local attempt
  for attempt in 1 2 3 4 5; do
    xdotool keydown --window "$wid" "$1" 2>/dev/null
    if wait_line "$2" 30; then
      xdotool keyup --window "$wid" "$1" 2>/dev/null
      expect "keys pad 0"
      return 0
    fi
    xdotool keyup --window "$wid" "$1" 2>/dev/null
    wait_line "keys pad 0" 30
  done
  fail "no line \"$2\""
}
hold Down "keys d0 pad 1"
hold x "keys 2d pad 20"
hold Return "keys 1c 9c pad 0"
hold z "keys 2c pad 10"

# A keypad key held while NumLock changes: its press and its repeats read as
# Down until the change, its later repeats and its release as keypad 2.
# These go through the X server (XTEST, to the window under the pointer),
# where NumLock takes effect as on a keyboard; NumLock is set back after.
xdotool mousemove --window "$wid" 40 40 2>/dev/null
xdotool keydown KP_Down 2>/dev/null
wait_line "keys d0 pad 1" 100 || { xdotool keyup KP_Down; fail "keypad 2 (Down) did not arrive"; }
xdotool keydown Num_Lock 2>/dev/null
numlock_changed=1
wait_line "keys 45 .*" 100 || { xdotool keyup Num_Lock KP_Down; fail "NumLock did not arrive"; }
xdotool keyup Num_Lock 2>/dev/null
xdotool keyup KP_Down 2>/dev/null
expect "keys pad 0"
xdotool key Num_Lock 2>/dev/null
numlock_changed=0

# Escape is held until the program has seen it and ended: a tap can fall
# between two of its reads of the key state on a busy machine.
xdotool keydown --window "$wid" Escape 2>/dev/null
for _ in $(seq 600); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
xdotool keyup --window "$wid" Escape 2>/dev/null
wait $pid
status=$?
cat keys.out
exit $status
