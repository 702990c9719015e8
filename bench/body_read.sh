#!/bin/sh
# Body reader throughput: builds the benchmark in the release build and runs
# it.  It moves a body (1 GiB unless --size says otherwise) from a loopback
# socket through fd_read_body into a file, beside a plain read/write copy
# loop measured in the same run, and then measures the rate achieved under a
# bandwidth limit over several seconds.
#
#   bench/body_read.sh [--size BYTES] [--rounds N] [--limit-rate BYTES/S]
#                      [--limit-seconds S] [--dir DIR]
set -eu
tarva_root=$(cd "$(dirname "$0")/.." && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages
dir="$tarva_root/build/release"
tarva_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVA_TESTS=OFF
if ! cmake --build "$dir" --target bench_body_read >"$dir/bench_body_read.log" 2>&1; then
  cat "$dir/bench_body_read.log" >&2
  echo "body_read: building the benchmark failed" >&2
  exit 1
fi
exec "$dir/bench_body_read" "$@"
