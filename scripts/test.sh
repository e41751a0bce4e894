#!/usr/bin/env bash
# Builds everything and runs every test: the unit and integration suites, the desktop tests
# inside a private desktop session (X server, session and accessibility buses, sound server;
# stopped again whatever the outcome), then each libFuzzer target for a bounded time (clang,
# its own build folder, at -O1 as libFuzzer's makers advise: it compiles a fifth faster than
# -O2). Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DORVIK_BUILD_DIR:-build}

bash scripts/build.sh
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE desktop
# Every desktop test must find its server there: a missing one fails rather than skips.
DORVIK_DESKTOP_REQUIRED=1 bash scripts/desktop-session.sh \
  ctest --test-dir "$build" --output-on-failure -L desktop

source scripts/compiler-cache.sh
cmake -S . -B build-fuzz -G Ninja "${dorvik_launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDORVIK_FUZZ=ON -DDORVIK_WERROR=ON
cmake --build build-fuzz --target dorvik_fuzzers
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$(nproc)"
