# Shared set-up for run.sh and test.sh: install what is missing, configure
# and build when stale.  Sourced by both.

tarva_build_packages="cmake ninja-build g++ pkg-config libssl-dev zlib1g-dev libidn2-dev uuid-dev libpcre2-dev"
tarva_build_packages="$tarva_build_packages libpsl-dev"  # public suffixes for cookie domains
tarva_build_packages="$tarva_build_packages libbrotli-dev libzstd-dev"  # br and zstd response bodies
tarva_build_packages="$tarva_build_packages libsqlite3-dev"  # the crawl state file
tarva_build_packages="$tarva_build_packages libhiredis-dev"  # the crawl state shared by many workers in Redis
tarva_test_packages="libgtest-dev python3 python3-pytest nginx-light tinyproxy vsftpd python3-pyftpdlib openssl curl clang libclang-rt-14-dev tmux"
tarva_test_packages="$tarva_test_packages libjson-c-doc"  # a real documentation tree for the recursive mirror tests
tarva_test_packages="$tarva_test_packages help2man"  # the manual page, generated from --help; optional for ./run.sh
tarva_test_packages="$tarva_test_packages gettext"  # xgettext builds the message template the tests check
tarva_test_packages="$tarva_test_packages bash-completion"  # the installed completion is tried in bash
tarva_test_packages="$tarva_test_packages man-db"  # man -l renders the installed manual page
tarva_test_packages="$tarva_test_packages lftp"  # peer of the download benchmarks
tarva_test_packages="$tarva_test_packages aria2"  # aria2c -j8: peer of the parallel download benchmark
tarva_test_packages="$tarva_test_packages httrack"  # httrack -c8: peer of the parallel mirror benchmark
tarva_test_packages="$tarva_test_packages apache2"  # Digest authentication peer
tarva_test_packages="$tarva_test_packages chromium"  # a browser engine to compare collected links with
tarva_test_packages="$tarva_test_packages ant-doc"  # real HTML: a documentation tree with frames, images, stylesheets
tarva_test_packages="$tarva_test_packages nodejs"  # warcio.js (installed by the WARC tests with npm) reads archives back
command -v npm >/dev/null 2>&1 || tarva_test_packages="$tarva_test_packages npm"  # unless Node.js brought its own
tarva_test_packages="$tarva_test_packages fonts-dejavu-core"  # a real font file for the offline copy to download
tarva_test_packages="$tarva_test_packages locales"  # localedef sources: dates are parsed the same under a German locale
tarva_test_packages="$tarva_test_packages redis-server"  # the server of the shared crawl state tests
tarva_test_packages="$tarva_test_packages brotli zstd gzip"  # the command-line compressors make the bodies the decoder tests read
tarva_test_packages="$tarva_test_packages libtsan2"  # ThreadSanitizer runtime for the concurrent unit tests

# Install the packages that are missing; as non-root, print the command and stop.
tarva_install() {
  missing=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "tarva: missing packages; install them with:" >&2
    echo "  sudo apt-get install -y$missing" >&2
    exit 1
  fi
  echo "tarva: installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || true
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >&2 || {
    echo "tarva: could not install:$missing" >&2
    exit 1
  }
}

# tarva_build DIR [CMAKE ARGS...]: configure when needed, then build what is
# stale.  The build's own output is shown only when it fails.
tarva_build() {
  dir=$1
  shift
  mkdir -p "$dir"
  if [ ! -f "$dir/build.ninja" ]; then
    if ! cmake -S "$tarva_root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1; then
      cat "$dir/configure.log" >&2
      echo "tarva: configuring $dir failed" >&2
      exit 1
    fi
  fi
  if ! cmake --build "$dir" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "tarva: building $dir failed" >&2
    exit 1
  fi
}
