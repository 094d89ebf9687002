#!/bin/bash
# Runs one test executable under Wine for CTest:
#   run-test.sh WINE TEST.exe [ARGUMENTS...]
#
# Wine reports a process that a signal ended (a crash or an assertion in a
# platform library's Unix half) as one that exited with 0, so the status
# alone does not tell a run that finished from one cut short. The test main
# writes a last line when every test passed and no block leaked: the run
# passes only with that line and status 0. A failed run says which of the
# two it lacked, and the status in decimal and hexadecimal.
wine=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$wine" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if grep -qE $'^ZqTest: the run ended, every test passed\r?$' "$output"; then
  last="the last line was written"
else
  last="the last line was not written"
fi
if [ "$status" -ne 0 ]; then
  printf 'run-test: %s exited with status %d (0x%02x); %s\n' "$(basename "$1")" "$status" "$status" "$last" >&2
  exit "$status"
fi
if [ "$last" != "the last line was written" ]; then
  echo "run-test: $(basename "$1") ended without finishing its run (exit status 0 from a process cut short)" >&2
  exit 1
fi
