#!/bin/bash
# Records the null sink while HarnessTone plays, then checks that the
# recording holds the tone: peak near 8000 of 32768, frequency near 440 Hz.
set -u
exe=$1
wine=${ZQ_WINE:-/usr/lib/wine/wine64}
parec -d null.monitor --latency-msec=20 --format=s16le --rate=44100 --channels=2 >tone.raw &
rec=$!
sleep 0.3
"$wine" "$exe"
status=$?
sleep 0.3
kill -INT $rec
wait $rec 2>/dev/null
[ $status = 0 ] || exit $status
# Peak and zero-crossing frequency of the left channel, over the stretch
# between the first and the last non-silent sample.
read -r peak freq ms < <(od -An -v -td2 -w4 tone.raw | awk '
  { x = $1; v[n++] = x; if (x > peak) peak = x; if (x > 100 || x < -100) { if (first == "") first = n - 1; last = n - 1 } }
  END {
    if (first == "") { print 0, 0, 0; exit }
    for (i = first + 1; i <= last; i++) if ((v[i - 1] < 0) != (v[i] < 0)) zc++
    len = (last - first + 1) / 44100
    printf "%d %d %d\n", peak, zc / 2 / len, len * 1000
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
