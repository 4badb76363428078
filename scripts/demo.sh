#!/usr/bin/env bash
# Renders a short demo through a built product with the command-line host and prints its levels.
set -euo pipefail
cd "$(dirname "$0")/.."

product="${1:-Gluebox}"
bundle="$(awk -F'\t' -v name="$product" '$2 == name { print $4 }' build/bundles.tsv)"
if [[ -z "$bundle" ]]; then
    echo "no built product named $product (see build/bundles.tsv)" >&2
    exit 1
fi
build/vantor-host render "$bundle" --signal demo --seconds 2 --rate 48000 --block 512 --out build/demo.wav --text
