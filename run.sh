#!/bin/sh
# Set up what is missing, build tarva when stale, and run it with the given
# arguments: ./run.sh [OPTION]... [URL]...
set -eu
tarva_root=$(cd "$(dirname "$0")" && pwd)
. "$tarva_root/tools/setup.sh"
tarva_install $tarva_build_packages
tarva_build "$tarva_root/build/release" -DCMAKE_BUILD_TYPE=Release -DTARVA_TESTS=OFF
exec "$tarva_root/build/release/tarva" "$@"
