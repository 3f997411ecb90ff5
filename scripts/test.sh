#!/usr/bin/env bash
# Builds everything and runs every test (unit and end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DQUORIX_TESTS=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
