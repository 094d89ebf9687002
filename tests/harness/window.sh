#!/bin/bash
# Drives HarnessWindow: waits for its window on the X display, checks the
# GDI colour on the screen, then sends it the X key.
set -u
exe=$1
wine=${ZQ_WINE:-/usr/lib/wine/wine64}
"$wine" "$exe" >window.out 2>&1 &
pid=$!
for _ in $(seq 200); do
  grep -q ready window.out 2>/dev/null && break
  sleep 0.1
done
wid=$(xdotool search --name ZqHarnessWindow | head -1)
if [ -z "$wid" ]; then
  echo "the window did not appear on $DISPLAY"
  kill $pid
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$wid")"
colour=$(import -window root -crop 1x1+$((X + 50))+$((Y + 50)) -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}')
echo "screen colour $colour"
xdotool key --window "$wid" x
wait $pid
status=$?
cat window.out
[ "$colour" = "#20A060" ] || { echo "the screen does not show the GDI colour"; exit 1; }
exit $status
