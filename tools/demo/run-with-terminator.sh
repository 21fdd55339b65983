#!/usr/bin/env bash
# Runs vesk-demo against a stand-in cloud (vesk-terminator) on loopback, started here with the
# sample site (or --site FILE) and a demo organisation with a fresh secret, and stopped at the end,
# also on Ctrl-C or failure. Usage: run-with-terminator.sh BUILD_DIR [vesk-demo options]
# With --cloud among the options no terminator is started: vesk-demo runs against that cloud.
set -uo pipefail

build=${1:?usage: run-with-terminator.sh BUILD_DIR [vesk-demo options]}
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
demo=$build/tools/demo/vesk-demo
terminator=$build/tools/terminator/vesk-terminator

site=$root/tools/sim/sites/office.json
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --cloud | --cloud=*) exec "$demo" "${args[@]}" ;;
    --site) site=${args[i + 1]:-} ;;
    --site=*) site=${args[i]#--site=} ;;
    --help) exec "$demo" --help ;;
  esac
done

for program in "$demo" "$terminator"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is not built" >&2
    exit 1
  fi
done
# Read here, so that a missing or malformed site file ends with the demo's own line.
if [ ! -r "$site" ]; then
  echo "vesk-demo: cannot use the site file $site: it cannot be read" >&2
  exit 2
fi
# The organisation of the site file: the demo's organisation, with a secret made for this run.
org=$(python3 - "$site" <<'PY'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        document = json.load(f)
except (OSError, ValueError) as e:
    print(f"error: it is not a readable JSON file ({e})")
    sys.exit()
organisation = document.get("organisation") if isinstance(document, dict) else None
org_id = organisation.get("id") if isinstance(organisation, dict) else None
print(org_id if isinstance(org_id, str) and org_id else "error: it names no organisation id")
PY
)
case $org in
  error:* | "")
    echo "vesk-demo: cannot use the site file $site: ${org#error: }" >&2
    exit 2 ;;
esac
secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
if [ ${#secret} -ne 32 ]; then
  echo "demo: could not read 16 random bytes for the organisation's secret" >&2
  exit 1
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-cloud.XXXXXX")
terminator_pid=""
stop_terminator() {
  if [ -n "$terminator_pid" ]; then
    kill "$terminator_pid" 2>/dev/null
    wait "$terminator_pid" 2>/dev/null
    terminator_pid=""
  fi
  rm -rf "$state"
}
trap stop_terminator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$terminator" --state-dir "$state" --site "$site" --organisation "$org=$secret" \
  >"$state/ports" 2>"$state/errors" &
terminator_pid=$!
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$state/ports")
  [ -n "$port" ] && [ -s "$state/ca.der" ] && break
  if ! kill -0 "$terminator_pid" 2>/dev/null; then
    echo "demo: the stand-in cloud did not start: $(head -n 1 "$state/errors")" >&2
    terminator_pid=""
    exit 1
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the stand-in cloud did not report its port within 10 s" >&2
  exit 1
fi

"$demo" --cloud "wss://127.0.0.1:$port/ws" --ca "$state/ca.der" --org "$org" --secret "$secret" \
  --terminator-pid "$terminator_pid" "${args[@]}" &
demo_pid=$!
# Ctrl-C reaches the demo too (same process group); wait for its summary.
trap 'kill -INT "$demo_pid" 2>/dev/null' INT
wait "$demo_pid"
status=$?
if [ "$status" -gt 128 ] && kill -0 "$demo_pid" 2>/dev/null; then
  wait "$demo_pid"
  status=$?
fi
exit "$status"
