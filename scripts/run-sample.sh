#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the bundled
# sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build RelWithDebInfo >/dev/null
zodo=build/host/zodo

echo "== the sample signature, as it goes on the wire in ISO-8859-1 quoted-printable"
"$zodo" encode --charset ISO-8859-1 --encoding quoted-printable < examples/signature.txt
echo
echo "== and back"
"$zodo" encode --charset ISO-8859-1 --encoding quoted-printable < examples/signature.txt |
  "$zodo" decode --charset ISO-8859-1 --encoding quoted-printable
