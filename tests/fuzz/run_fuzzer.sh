#!/bin/sh
# Run one fuzz target for SECONDS over a scratch copy of its seed corpus, so
# the committed seeds stay as they are.  Every sanitizer finding fails the
# run: the sanitizers stop at their first report, and a report that was
# printed while the run went on anyway (a library built to recover) is
# caught in the output.
#
# usage: run_fuzzer.sh TARGET CORPUS SECONDS [KEEP_DIR]
# With KEEP_DIR the scratch corpus, the log ("log") and any finding stay
# there, and libFuzzer prints its final statistics (the campaign uses this).
set -eu
bin=$1 corpus=$2 secs=$3 keep=${4:-}
if [ -n "$keep" ]; then
  work=$keep
  mkdir -p "$work"
  stats=1
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  stats=0
fi
mkdir -p "$work/corpus"
if [ -d "$corpus" ]; then cp -R "$corpus"/. "$work/corpus"/; fi
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:halt_on_error=1"
UBSAN_OPTIONS="${UBSAN_OPTIONS:-}:halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS UBSAN_OPTIONS
status=0
"$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats="$stats" \
  -artifact_prefix="${keep:+$work/}" "$work/corpus" >"$work/log" 2>&1 || status=$?
if [ -z "$keep" ]; then cat "$work/log"; fi
if grep -Eq 'runtime error:|(ERROR|SUMMARY): [A-Za-z]*Sanitizer' "$work/log"; then
  echo "run_fuzzer.sh: sanitizer report in the output of $(basename "$bin")" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
