#!/bin/sh
# Run one fuzz target for a few seconds over a scratch copy of its seed
# corpus, so the committed seeds stay as they are.
set -eu
bin=$1 corpus=$2 secs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$corpus" ]; then cp -R "$corpus"/. "$work"/; fi
"$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "$work"
