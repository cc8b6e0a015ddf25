#!/usr/bin/env bash
# Installs what is needed, builds the program and its two libraries (not
# the tests), makes a new server with the bundled sample (examples/) and
# runs the main job on it: the sample mails passed through the hook and
# delivered signed, where each signature went, why one mail got what it
# got, the sample signature template expanded for two mails, and the sample
# disclaimer encoded for the wire.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
ZODO_TARGETS=zodo_host bash scripts/build.sh build RelWithDebInfo >/dev/null
zodo=build/host/zodo
data=out/sample-data
rm -rf "$data"

echo "== a new server with the bundled sample, in $data"
"$zodo" init --sample "$data"
echo

echo "== the sample mails passed through mail.box and the add-in's hook, as a server would"
"$zodo" --data "$data" sign --out "$data/signed" examples/mail/*.eml
echo
echo "== where each signature went (read back with Python's email package; + added, - rewritten by a modifier)"
pairs=()
for f in examples/mail/*.eml; do pairs+=("$f" "$data/signed/$(basename "$f")"); done
# The sample's modifier points old web links at the new site on purpose.
python3 scripts/show-signed.py --may-change acme-old.example "${pairs[@]}"
echo

echo "== Notes rich-text mails (examples/mail/notes-*.json, the JSON form): signed, delivered as MIME"
"$zodo" --data "$data" sign --out "$data/signed" --keep signed.nsf examples/mail/notes-*.json
"$zodo" --data "$data" db export --readable signed.nsf > "$data/signed/kept.json"
rich_pairs=()
for f in examples/mail/notes-*.json; do rich_pairs+=("$f" "$data/signed/$(basename "$f" .json).eml"); done
python3 scripts/show-richtext.py --kept "$data/signed/kept.json" "${rich_pairs[@]}"
echo

echo "== why the reply from Thunderbird got what it got"
"$zodo" --data "$data" explain examples/mail/thunderbird-reply.eml 2>/dev/null
echo

echo "== the reply's parts: the DEFAULT signature's logo travels as an inline picture"
grep -aE '^(Content-Type|Content-ID):' "$data/signed/reply.eml"
echo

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
