#!/usr/bin/env bash
# Installs what building and testing needs on a fresh Debian 12 machine. Run as root.
# Idempotent: packages already present are not fetched again, and the package lists are
# refreshed only when something is missing (a fresh machine has no lists yet).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev nlohmann-json3-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev   # model downloads over https, SHA-256 of model files
  libcpp-httplib-dev                # the local HTTP server of the tests
  curl                              # the download benchmark's baseline
  libsndfile1-dev libsoxr-dev libfftw3-dev   # audio decoding, rate conversion, mel spectra
  clang libclang-rt-14-dev   # libFuzzer targets
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
