#!/usr/bin/env bash
# Installs what is missing, builds the native release, lays the program out
# beside a copy of the sample site (build/run/sitebox + build/run/public_html)
# and starts it on http://127.0.0.1:8080. Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${SERVE_PACKAGES[@]}"

cmake --preset release -DSITEBOX_TESTS=OFF >/dev/null
cmake --build --preset release --target sitebox -j "$(build_jobs)"

rm -rf build/run
mkdir -p build/run
cp build/release/sitebox build/run/sitebox
cp -r sample build/run/public_html
exec build/run/sitebox
