#!/bin/sh
# Cookie jar at scale beside curl: builds the benchmark in the release build
# and runs it (100,000 cookies over 10,000 domains unless told otherwise).
#
#   bench/cookie_jar.sh [--cookies N] [--domains D] [--lookups L] [--dir DIR]
set -eu
tarva_root=$(cd "$(dirname "$0")/.." && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages curl
dir="$tarva_root/build/release"
tarva_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVA_TESTS=OFF
if ! cmake --build "$dir" --target bench_cookie_jar >"$dir/bench_cookie_jar.log" 2>&1; then
  cat "$dir/bench_cookie_jar.log" >&2
  echo "cookie_jar: building the benchmark failed" >&2
  exit 1
fi
exec "$dir/bench_cookie_jar" "$@"
