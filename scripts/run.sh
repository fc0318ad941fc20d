#!/usr/bin/env bash
# Installs what is missing, builds orvane and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" >&2
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target orvane -j"$(nproc)" >/dev/null
exec "$root/build/orvane" "$@"
