#!/bin/sh
# Set up everything the build and the tests need, build the sanitized debug
# build, and run every test through CTest.
set -eu
tarva_root=$(cd "$(dirname "$0")" && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages $tarva_test_packages
# Packages may have started their system services; the tests start their own.
for svc in nginx tinyproxy vsftpd apache2 redis-server; do
  if command -v service >/dev/null 2>&1; then service "$svc" stop >/dev/null 2>&1 || true; fi
done
dir="$tarva_root/build/test"
tarva_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DTARVA_SANITIZE=ON
cd "$dir"
jobs=$(nproc 2>/dev/null || echo 2)
exec ctest --output-on-failure --timeout 900 -j "$jobs"
