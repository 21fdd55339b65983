#!/usr/bin/env bash
# scripts/demo runs the demo only after a build that succeeded: a failed build ends it with the
# build's own errors and status, so that a binary left by an earlier build is never run instead.
# The script runs in a scratch copy of the tree with a stand-in cmake, setup and runner.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-script-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tree/tools/demo" "$work/bin"
cp "$root/scripts/demo" "$work/tree/scripts/demo"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/tree/scripts/setup"
printf '#!/usr/bin/env bash\necho "runner ran with $*"\n' >"$work/tree/tools/demo/run-with-terminator.sh"
chmod +x "$work/tree/tools/demo/run-with-terminator.sh"
# The stand-in cmake configures silently; its build prints a progress line and, when
# BUILD_STATUS is not 0, a compiler error, and ends with BUILD_STATUS.
cat >"$work/bin/cmake" <<'SH'
#!/usr/bin/env bash
[ "$1" = "--build" ] || exit 0
echo "[1/2] Building CXX object tools/demo/main.cc.o"
if [ "$BUILD_STATUS" -ne 0 ]; then
  echo "tools/demo/main.cc:1:1: error: planted"
  echo "ninja: build stopped: subcommand failed."
fi
exit "$BUILD_STATUS"
SH
chmod +x "$work/bin/cmake"

failed=0
# build status | demo status expected | runner expected to run
while read -r build want ran; do
  out=$(BUILD_STATUS=$build PATH="$work/bin:$PATH" bash "$work/tree/scripts/demo" --seed 7 2>&1)
  status=$?
  problems=()
  [ "$status" -eq "$want" ] || problems+=("status $status, expected $want")
  if [ "$ran" = yes ]; then
    grep -q "^runner ran with build --seed 7$" <<<"$out" || problems+=("the demo did not run")
  else
    grep -q "runner ran" <<<"$out" && problems+=("the demo ran after a failed build")
    grep -q "error: planted" <<<"$out" || problems+=("the build's error is not shown")
  fi
  grep -q '^\[1/2\]' <<<"$out" && problems+=("progress lines are shown")
  if [ ${#problems[@]} -ne 0 ]; then
    echo "FAILED with a build ending $build:"
    printf '  %s\n' "${problems[@]}"
    echo "its output:"
    echo "$out"
    failed=1
  fi
done <<'CASES'
0 0 yes
1 1 no
3 3 no
CASES
[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
