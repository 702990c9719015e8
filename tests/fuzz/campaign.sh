#!/bin/sh
# A fuzzing campaign: every target (or the ones named) runs SECONDS over a
# scratch copy of its seeds, JOBS targets at a time, and one line per
# target reports executions, executions per second, coverage (edges) and
# findings.  Findings and logs stay in OUT_DIR/<target>/.  Not part of the
# test suite, which runs each target for a few seconds only.
#
# usage: campaign.sh [-t SECONDS] [-j JOBS] [-o OUT_DIR] FUZZ_BUILD_DIR [TARGET...]
#   FUZZ_BUILD_DIR: the clang build (build/test/fuzz-build after ./test.sh,
#   or any build configured with -DTARVA_FUZZ=ON).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
secs=600 jobs=8 out=
while getopts t:j:o: flag; do
  case $flag in
  t) secs=$OPTARG ;;
  j) jobs=$OPTARG ;;
  o) out=$OPTARG ;;
  *) sed -n 's/^# usage: //p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n 's/^# usage: //p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
bindir=$build/tests/fuzz
[ -n "$out" ] || out=$(mktemp -d /tmp/tarva-campaign-XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ $# -gt 0 ]; then
  targets=$*
else
  targets=$(cd "$bindir" && for f in fuzz_*; do [ -x "$f" ] && [ -f "$f" ] && echo "$f"; done)
fi
echo "campaign: $(echo $targets | wc -w) targets, ${secs}s each, $jobs at a time, in $out" >&2

# One worker per target; its exit status is kept beside its log.
for t in $targets; do echo "$t"; done |
  xargs -P "$jobs" -I{} sh -c '
    t=$1
    st=0
    "$2/run_fuzzer.sh" "$3/$t" "$2/corpus/$t" "$4" "$5/$t" || st=$?
    echo "$st" >"$5/$t/status"
  ' worker {} "$here" "$bindir" "$secs" "$out"

printf '%-28s %14s %10s %8s  %s\n' target executions exec/s cov findings
for t in $targets; do
  d=$out/$t
  log=$d/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  found=$(cd "$d" && ls 2>/dev/null | grep -Ec '^(crash|leak|timeout|oom|slow-unit)-' || true)
  st=$(cat "$d/status" 2>/dev/null || echo '?')
  note=$found
  if [ "$st" != 0 ]; then note="$found (exit $st: $(grep -Eo '(ERROR|SUMMARY): [^(]*' "$log" | head -1))"; fi
  printf '%-28s %14s %10s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$note"
done
