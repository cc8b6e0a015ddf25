#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job on the bundled
# sample data: the sample signature template expanded for the sample mails,
# against a data directory made fresh from examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build RelWithDebInfo >/dev/null
zodo=build/host/zodo
data=out/sample-data
rm -rf "$data"

for mail in examples/mail/plain.eml examples/mail/reply.eml; do
  echo "== $(grep -m1 '^From:' "$mail") — HTML signature"
  "$zodo" --data "$data" expand --format html --mail "$mail" --file examples/signature.html 2>/dev/null
  echo
done

echo "== the same for a plain-text part, with the trace of every tag"
"$zodo" --data "$data" expand --format plain --trace --mail examples/mail/reply.eml \
  --file examples/signature.html

echo
echo "== the disclaimer as it goes on the wire in ISO-8859-1 quoted-printable"
"$zodo" encode --charset ISO-8859-1 --encoding quoted-printable < examples/signature.txt
