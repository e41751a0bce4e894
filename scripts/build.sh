#!/usr/bin/env bash
# Configures and builds the project in build/ (Release, warnings as errors).
# Compiles through ccache when installed (scripts/compiler-cache.sh).
# DORVIK_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DORVIK_BUILD_DIR:-build}
source scripts/compiler-cache.sh
cmake -S . -B "$build" -G Ninja "${dorvik_launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DDORVIK_WERROR=ON \
  -DDORVIK_SANITIZE="${DORVIK_SANITIZE:-OFF}"
cmake --build "$build"
