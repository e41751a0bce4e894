#!/usr/bin/env bash
# Builds everything and runs every test: the unit and integration suites, then each
# libFuzzer target for a bounded time (clang, its own build folder). Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
ctest --test-dir "${DORVIK_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"

cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORVIK_FUZZ=ON -DDORVIK_WERROR=ON
cmake --build build-fuzz --target dorvik_fuzzers
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$(nproc)"
