#!/usr/bin/env bash
# The main job while the application is not yet assembled: build everything, then run the
# benchmarks of the text rules (the other programs in build/Benchmarks run the same way).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/Benchmarks/TextRoadBenchmark --benchmark_min_time=0.2
