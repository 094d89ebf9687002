#!/bin/bash
# How the test programs end (tests/common/ZqTestExit.h), with a real one:
# main's status is the process's status, the static destructors still run
# after main and what they write is not lost, and one that aborts still
# fails the run.
#   exit.sh WINE HarnessExit.exe
set -u
wine=$1
exe=$2
status=0
while IFS='|' read -r args expected lines; do
  output=$("$wine" "$exe" $args 2>/dev/null)
  result=$?
  output=$(tr -d '\r' <<<"$output" | paste -sd '/')
  if [ "$result" != "$expected" ] || [ "$output" != "$lines" ]; then
    echo "exit: arguments '$args': status $result, output '$output'; expected $expected, '$lines'" >&2
    status=1
  fi
done <<ROWS
0|0|main returned/the destructor ran
5|5|main returned/the destructor ran
0 abort|3|main returned/the destructor ran
ROWS
exit $status
