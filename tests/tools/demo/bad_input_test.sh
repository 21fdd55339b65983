#!/usr/bin/env bash
# The demo's failures end with one line on standard error and a non-zero status, never a hang:
# a bad site file, an unreadable certificate, an unreachable cloud, a refused authentication.
set -uo pipefail
build=${1:?usage: bad_input_test.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/../../.." && pwd)
demo=$build/tools/demo/vesk-demo
terminator=$build/tools/terminator/vesk-terminator
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-test.XXXXXX")
terminator_pid=""
cleanup() {
  [ -n "$terminator_pid" ] && kill "$terminator_pid" 2>/dev/null && wait "$terminator_pid"
  rm -rf "$work"
}
trap cleanup EXIT

site=$root/tools/sim/sites/office.json
org=7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d
"$terminator" --state-dir "$work" --site "$site" --organisation "$org=right-secret" \
  >"$work/ports" &
terminator_pid=$!
for _ in $(seq 1 200); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/ports")
  [ -n "$port" ] && [ -s "$work/ca.der" ] && break
  sleep 0.05
done
[ -n "${port:-}" ] || { echo "FAILED: the stand-in cloud did not start"; exit 1; }
# A port nothing listens on: the terminator's own, once it is gone, is not knowable; take a free one.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"format": "vesk-site", ' >"$work/malformed.json"

cloud=(--cloud "wss://127.0.0.1:$port/ws" --ca "$work/ca.der" --org "$org")
failures=0
# expected status | what the line must say | arguments
check() {
  local want=$1 says=$2
  shift 2
  timeout 60 "$demo" --connect-timeout 5 --quiet "$@" >"$work/out" 2>"$work/err"
  local status=$?
  local lines
  lines=$(grep -c '^vesk-demo: ' "$work/err")
  if [ "$status" -ne "$want" ] || [ "$lines" -ne 1 ] || ! grep -q "$says" "$work/err"; then
    echo "FAILED ($*): status $status (want $want), $lines error lines, standard error:"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "ok: $(grep '^vesk-demo: ' "$work/err")"
  fi
}
check 2 "cannot use the site file" "${cloud[@]}" --secret right-secret --site "$work/missing.json"
check 2 "cannot use the site file" "${cloud[@]}" --secret right-secret --site "$work/malformed.json"
check 2 "holds no certificate" --cloud "wss://127.0.0.1:$port/ws" --ca "$work/ports" --org "$org" \
  --secret right-secret
check 2 "is missing" --ca "$work/ca.der" --org "$org" --secret right-secret
check 2 "needs the stand-in cloud" "${cloud[@]}" --secret right-secret --silence 1:2
check 1 "refused the authentication" "${cloud[@]}" --secret wrong-secret
check 1 "refused the authentication" --cloud "wss://127.0.0.1:$port/ws" --ca "$work/ca.der" \
  --org 00000000-0000-0000-0000-000000000000 --secret right-secret
check 1 "cannot reach the cloud" --cloud "wss://127.0.0.1:$closed/ws" --ca "$work/ca.der" \
  --org "$org" --secret right-secret
[ "$failures" -eq 0 ]
