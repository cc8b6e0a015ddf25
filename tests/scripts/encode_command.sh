#!/bin/sh
# Checks `zodo encode` and `zodo decode` end to end.
# Usage: encode_command.sh PATH/TO/zodo
set -u
ZODO="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZODO_DATA="$work/data"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A text with a trailing newline, accents, CJK and an emoji.
printf 'Gr\303\274\303\237e aus K\303\266ln \346\227\245\346\234\254 \360\237\230\200\nzweite Zeile\n' > "$work/text"

# Round trips, byte for byte, in several charsets and encodings.
for spec in "UTF-8 base64" "UTF-8 quoted-printable" "UTF-8 -" "GB18030 base64" \
            "LMBCS base64" "LMBCS quoted-printable" "LMBCS -" "UTF-16LE base64"; do
    set -- $spec
    charset=$1
    if [ "$2" = "-" ]; then encoding=""; else encoding="--encoding $2"; fi
    if ! "$ZODO" encode --charset "$charset" $encoding < "$work/text" > "$work/encoded" 2> "$work/err"; then
        fail "encode $spec: $(cat "$work/err")"
        continue
    fi
    if ! "$ZODO" decode --charset "$charset" $encoding < "$work/encoded" > "$work/decoded" 2> "$work/err"; then
        fail "decode $spec: $(cat "$work/err")"
        continue
    fi
    cmp -s "$work/text" "$work/decoded" || fail "round trip $spec changed the text"
done

# Known output: 57 bytes of base64 input make one 76-character line + CR LF.
printf '%057d' 0 | "$ZODO" encode --charset US-ASCII --encoding base64 > "$work/b64"
[ "$(wc -c < "$work/b64")" -eq 78 ] || fail "57 bytes did not give one base64 line"
# Canonical quoted-printable, as signatures are written: blanks stay blanks
# but at a line's end, line breaks stay line breaks, "=" and 8-bit bytes
# are escaped.
printf 'a b=\303\251 \r\nc' | "$ZODO" encode --charset ISO-8859-1 --encoding quoted-printable > "$work/qp"
[ "$(cat "$work/qp")" = "$(printf 'a b=3D=E9=20\r\nc')" ] || fail "quoted-printable: $(od -c "$work/qp")"

# An unknown charset fails.
if printf 'x' | "$ZODO" encode --charset no-such-charset > /dev/null 2> "$work/err"; then
    fail "unknown charset accepted"
fi
grep -q "unknown charset" "$work/err" || fail "no message for the unknown charset"
if printf 'x' | "$ZODO" decode --charset no-such-charset > /dev/null 2>&1; then
    fail "unknown charset accepted by decode"
fi

# Strict: a character outside the charset fails; without --strict it is substituted.
if printf 'na\303\257ve' | "$ZODO" encode --charset us-ascii --strict > "$work/out" 2> "$work/err"; then
    fail "strict encoding of a non-ASCII character succeeded"
fi
[ -s "$work/out" ] && fail "strict failure wrote output"
grep -q "cannot be encoded" "$work/err" || fail "no message for the strict failure"
printf 'na\303\257ve' | "$ZODO" encode --charset us-ascii > "$work/out" || fail "substitution failed"
[ "$(wc -c < "$work/out")" -eq 5 ] || fail "substituted text has the wrong length"

# Zero-byte charsets need a transfer encoding.
if printf 'x' | "$ZODO" encode --charset UTF-16LE > /dev/null 2>&1; then
    fail "UTF-16 without a transfer encoding accepted"
fi

# Strict decoding refuses bytes that are not valid in the charset.
if printf 'a\377' | "$ZODO" decode --charset UTF-8 --strict > /dev/null 2>&1; then
    fail "invalid UTF-8 accepted by strict decode"
fi

[ "$failures" -eq 0 ] || exit 1
echo "encode_command: all checks passed"
