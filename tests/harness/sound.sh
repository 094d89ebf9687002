#!/bin/bash
# Records the null sink while a program plays, then checks that the
# recording holds the tone: peak near 8000 of 32768, frequency near 440 Hz,
# at least 900 ms of it. Arguments after the program are passed to it.
set -u
exe=$1
shift
wine=${ZQ_WINE:-/usr/lib/wine/wine64}
# Silence keeps the sink running, so the recording covers the whole tone
# from the moment the player joins.
pacat --playback -d null --format=s16le --rate=44100 --channels=2 </dev/zero &
silence=$!
parec -d null.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 >tone.raw &
rec=$!
# Play only once the recording stream is connected.
for _ in $(seq 100); do
  [ -n "$(pactl list short source-outputs 2>/dev/null)" ] && [ -s tone.raw ] && break
  sleep 0.05
done
"$wine" "$exe" "$@"
status=$?
sleep 0.5
kill -INT $rec
wait $rec 2>/dev/null
kill $silence
wait $silence 2>/dev/null
[ $status = 0 ] || exit $status
# Peak, frequency and length of the tone in the left channel, from the
# periods between rising zero crossings (periods across a gap are skipped:
# a loaded machine may leave gaps in the playback).
read -r peak freq ms < <(od -An -v -td2 -w4 tone.raw | awk '
  {
    x = $1
    if (x > peak) peak = x
    if (n > 0 && prev < 0 && x >= 0) {
      if (last > 0 && n - last < 200) { periods++; samples += n - last }
      last = n
    }
    prev = x
    n++
  }
  END {
    if (periods == 0) { print 0, 0, 0; exit }
    printf "%d %d %d\n", peak, 44100 * periods / samples, samples * 1000 / 44100
  }')
echo "tone: peak $peak, $freq Hz, $ms ms"
if [ "$peak" -lt 7000 ] || [ "$peak" -gt 9000 ]; then
  echo "recorded peak $peak, expected about 8000"
  exit 1
fi
if [ "$ms" -lt 900 ]; then
  echo "recorded $ms ms of the one-second tone"
  exit 1
fi
if [ "$freq" -lt 420 ] || [ "$freq" -gt 460 ]; then
  echo "recorded frequency $freq Hz, expected about 440"
  exit 1
fi
