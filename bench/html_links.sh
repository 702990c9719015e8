#!/bin/sh
# Link collection speed over real pages: builds the benchmark in the release
# build and runs it over the HTML files of a Debian documentation package
# (the Ant manual and API reference, ant-doc), beside a memchr pass over the
# same bytes measured in the same run.
#
#   bench/html_links.sh [--rounds N] [DIR...]
set -eu
tarva_root=$(cd "$(dirname "$0")/.." && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages ant-doc
dir="$tarva_root/build/release"
tarva_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVA_TESTS=OFF
if ! cmake --build "$dir" --target bench_html_links >"$dir/bench_html_links.log" 2>&1; then
  cat "$dir/bench_html_links.log" >&2
  echo "html_links: building the benchmark failed" >&2
  exit 1
fi
if [ "${1:-}" = "--rounds" ]; then
  rounds=$2
  shift 2
  [ $# -gt 0 ] || set -- /usr/share/doc/ant
  exec "$dir/bench_html_links" --rounds "$rounds" "$@"
fi
[ $# -gt 0 ] || set -- /usr/share/doc/ant
exec "$dir/bench_html_links" "$@"
