#!/usr/bin/env bash
# Rewrites tests/e2e/stream_checksums.txt from the encoder as built in build/ (or the build folder
# named as the argument), after a deliberate change of the encoder's streams.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
VARQ_CHECKSUM_OUT=$out ctest --test-dir "$build" -R 'StreamChecksum.*plain_' -j "$(nproc)" >/dev/null ||
  { echo "update_stream_checksums: the checksum cases failed to run" >&2; exit 1; }
{
  echo "# Checksums (FNV-1a, 64 bits) of vqpenc's streams of the generated test music:"
  echo "# rate/quality/switches. Rewritten by scripts/update_stream_checksums.sh."
  cat "$out"/*.txt | sort
} >"$top/tests/e2e/stream_checksums.txt"
echo "wrote $(grep -vc '^#' "$top/tests/e2e/stream_checksums.txt") checksums to tests/e2e/stream_checksums.txt"
