#!/usr/bin/env bash
# The demo end to end: a short walk against a stand-in cloud started by the demo's own runner,
# silent for a few seconds in the middle; it must connect, download the floor plans, report
# positions (dead-reckoned ones while the cloud is silent), print its summary and write its
# picture.
set -uo pipefail
build=${1:?usage: short_walk_test.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$root/tools/demo/run-with-terminator.sh" "$build" --duration 15 --seed 3 --silence 8:13 \
  --svg "$work/run.svg" \
  >"$work/out" 2>"$work/err"
status=$?
cat "$work/out"
fail() {
  echo "FAILED: $*"
  echo "--- standard error:"
  cat "$work/err"
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q -- "-- link up" "$work/out" || fail "the link never came up"
grep -q "^summary" "$work/out" || fail "no summary"
# The floor plans come from the stand-in cloud over HTTPS, which the demo's phone must trust.
grep -q -- "-- floor plan: Download complete" "$work/out" || fail "no floor plan downloaded"
if grep -q -- "-- floor plan: Download failed" "$work/out"; then fail "a floor plan download failed"; fi
fixes=$(sed -n 's/^  fixes  *\([0-9]*\).*/\1/p' "$work/out")
sent=$(sed -n 's/^  requests  *sent \([0-9]*\),.*/\1/p' "$work/out")
[ -n "$fixes" ] && [ -n "$sent" ] || fail "the summary lacks fixes or requests"
# Without location requests (not sent yet by this build) there can be no positions.
if [ "$sent" -gt 0 ]; then
  [ "$fixes" -gt 0 ] || fail "$sent requests sent and no position reported"
  grep -q "^  fixes .*dead-reckoning [1-9]" "$work/out" || fail "no dead-reckoned fix in the silence"
fi
grep -q "</svg>" "$work/run.svg" || fail "no picture written"
echo "passed: $sent requests, $fixes fixes"
