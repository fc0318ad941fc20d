#!/usr/bin/env bash
# Builds the real liblsl from ../shared/third_party once, for the tests that check our
# streams with a real inlet; prints the directory that holds liblsl.so.2. The build stays
# under build-liblsl/ (never part of the project); a second run reuses it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
archive=${LIBLSL_ARCHIVE:-$root/../shared/third_party/liblsl-1.16.2.tar.gz}
work=${LIBLSL_WORK:-$root/build-liblsl}
if [ ! -f "$work/build/liblsl.so.2" ] && [ ! -f "$archive" ]; then
  # Without the source the real-library test skips; nothing else depends on it.
  echo "liblsl.sh: $archive not found; the real-liblsl test will be skipped" >&2
  exit 0
fi
if [ ! -f "$work/build/liblsl.so.2" ]; then
  mkdir -p "$work"
  [ -d "$work/liblsl-1.16.2" ] || tar xzf "$archive" -C "$work"
  cmake -S "$work/liblsl-1.16.2" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$work/build" -j"${LIBLSL_JOBS:-$(nproc)}" --target lsl >&2
fi
echo "$work/build"
