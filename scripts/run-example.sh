#!/usr/bin/env bash
# Sets up, builds, trains a model on the bundled example and classifies the example queries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
./build/quorix_train examples/reference.fasta examples/tree.nwk > build/example.model
echo "model written to build/example.model ($(wc -c < build/example.model) bytes)"
echo "classifying examples/queries.fasta (query, predicted OTU, score, fraction of training scores at or below):"
./build/quorix examples/queries.fasta build/example.model
