#!/bin/bash
# The CTest wrapper of the test executables (tests/run-test.sh) with a real
# one: a run whose filter selects no test (as after a rename) fails, and a
# run of one test that passes passes.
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
exit $status
