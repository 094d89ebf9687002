#!/bin/bash
# The CTest wrapper of the test executables (tests/run-test.sh) with a real
# one: a run whose filter selects no test (as after a rename) fails, and a
# run of one test that passes passes. Then its verdict on each pairing of a
# last line and an exit status, and what it says of a failed run.
#   runner.sh WINE TEST.exe
set -u
wine=$1
exe=$2
wrapper=$(dirname "$0")/../run-test.sh
status=0

output=$(bash "$wrapper" "$wine" "$exe" --gtest_filter=NoSuchSuite.RenamedTest 2>&1)
if [ $? -eq 0 ]; then
  echo "runner: a run that selects no test passed" >&2
  status=1
fi
if ! grep -q "ZqTest: no test ran" <<<"$output"; then
  echo "runner: a run that selects no test does not say so" >&2
  status=1
fi
if grep -q "every test passed" <<<"$output"; then
  echo "runner: a run that selects no test says every test passed" >&2
  status=1
fi

if ! bash "$wrapper" "$wine" "$exe" --gtest_filter=BaseMemory.MoveHandlesOverlapBothWays >/dev/null 2>&1; then
  echo "runner: a run of one passing test failed" >&2
  status=1
fi
# The wrapper's verdict on what a program printed and its status, with a
# stand-in for Wine: each row is the last line, the status, whether the run
# passes and what the wrapper must say.
fake=$(mktemp)
trap 'rm -f "$fake"' EXIT
cat >"$fake" <<'FAKE'
#!/bin/bash
# fake-wine LAST-LINE STATUS
[ -n "$1" ] && printf '%s\r\n' "$1"
exit "$2"
FAKE
chmod +x "$fake"
passed="ZqTest: the run ended, every test passed"
while IFS='|' read -r line code verdict says; do
  output=$(bash "$wrapper" "$fake" "$line" "$code" 2>&1)
  result=$?
  if [ "$verdict" = pass ] && [ $result -ne 0 ]; then
    echo "runner: last line '$line', status $code: failed with $result, should pass" >&2
    status=1
  elif [ "$verdict" = fail ] && [ $result -eq 0 ]; then
    echo "runner: last line '$line', status $code: passed, should fail" >&2
    status=1
  fi
  if [ -n "$says" ] && ! grep -qF "$says" <<<"$output"; then
    echo "runner: last line '$line', status $code: does not say '$says':" >&2
    echo "$output" >&2
    status=1
  fi
done <<ROWS
$passed|0|pass|
$passed|5|fail|exited with status 5 (0x05); the last line was written
$passed|255|fail|exited with status 255 (0xff); the last line was written
LEAK CHECK FAILED|1|fail|exited with status 1 (0x01); the last line was not written
|0|fail|ended without finishing its run
|139|fail|exited with status 139 (0x8b); the last line was not written
ROWS
exit $status
