#!/bin/sh
# Link collection speed over real pages: builds the benchmark in the release
# build and runs it over the HTML files of Debian documentation packages
# (the Ant manual and API reference, ant-doc; the json-c API reference,
# libjson-c-doc), each beside a memchr pass over the same bytes measured in
# the same run; then the hostile documents once.
#
#   bench/html_links.sh [--rounds N] [DIR...]
set -eu
tarva_root=$(cd "$(dirname "$0")/.." && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages ant-doc libjson-c-doc
dir="$tarva_root/build/release"
tarva_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVA_TESTS=OFF
if ! cmake --build "$dir" --target bench_html_links >"$dir/bench_html_links.log" 2>&1; then
  cat "$dir/bench_html_links.log" >&2
  echo "html_links: building the benchmark failed" >&2
  exit 1
fi
rounds=5
if [ "${1:-}" = "--rounds" ]; then
  rounds=$2
  shift 2
fi
echo "cores: $(nproc)"
if [ $# -gt 0 ]; then
  exec "$dir/bench_html_links" --rounds "$rounds" "$@"
fi
echo "== libjson-c-doc"
"$dir/bench_html_links" --rounds "$rounds" --corpus-only /usr/share/doc/libjson-c-dev/html
echo "== ant-doc"
exec "$dir/bench_html_links" --rounds "$rounds" /usr/share/doc/ant
