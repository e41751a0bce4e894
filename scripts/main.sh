#!/usr/bin/env bash
# The main job: build everything, then start the application. It runs in the desktop's tray
# until quit from its menu (or with Ctrl+C); without a display it says so and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec "${DORVIK_BUILD_DIR:-build}/bin/dorvik" "$@"
