#!/usr/bin/env bash
# The main job while the application is not yet assembled: build everything, then run
# the benchmarks of the text rules.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for b in build/Benchmarks/*Benchmark; do
  "$b" --benchmark_min_time=0.2
done
