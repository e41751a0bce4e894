#!/usr/bin/env bash
# Builds everything, then runs the benchmarks of the text rules (the other programs in
# build/Benchmarks run the same way).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
"${DORVIK_BUILD_DIR:-build}/Benchmarks/TextRoadBenchmark" --benchmark_min_time=0.2
