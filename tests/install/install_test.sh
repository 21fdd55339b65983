#!/usr/bin/env bash
# Installs the built SDK into a temporary prefix and builds and runs a small app against it with
# find_package(Vesk CONFIG REQUIRED).
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# No headers of a library that is not installed (the simulated radio).
if [ -e "$work/prefix/include/platform/sim" ]; then
  echo "install_test: the headers of platform/sim are installed without their library" >&2
  exit 1
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here/consumer" -B "$work/consumer" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
# The build's output is shown only when it fails, and then whole.
if ! cmake --build "$work/consumer" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "install_test: the app does not build against the installed SDK" >&2
  exit 1
fi
"$work/consumer/consumer"
