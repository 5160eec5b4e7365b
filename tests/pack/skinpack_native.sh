#!/bin/sh
# The native skinpack as an author runs it outside Windows: the sample built
# into the same bytes every time, its check, and the exit codes and verdicts
# of bad input. Usage: skinpack_native.sh SKINPACK REPOSITORY
set -u
skinpack=$1
top=$2
sample="$top/samples/night-harbor"
if [ ! -x "$skinpack" ]; then
  echo "FAIL: no native skinpack at $skinpack; scripts/build makes it" >&2
  exit 1
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE COMMAND...: runs it, its output in $work/out and $work/err.
expect() {
  code=$1
  shift
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" -eq "$code" ] || fail "$* exited $got, not $code: $(cat "$work/out" "$work/err")"
}

# The verdict of the JSON in $work/out; fails when it does not parse.
verdict_is() {
  python3 -m json.tool <"$work/out" >/dev/null || fail "not JSON: $(cat "$work/out")"
  got=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["verdict"])' <"$work/out" 2>/dev/null)
  [ "$got" = "$1" ] || fail "verdict '$got', not '$1'"
}

# Built twice, and from a copy with other dates and dot-files of its own.
expect 0 "$skinpack" build "$sample" -o "$work/first.sks"
expect 0 "$skinpack" build "$sample" -o "$work/second.sks"
cmp -s "$work/first.sks" "$work/second.sks" || fail "two builds of the sample differ"
cp -R "$sample" "$work/copy"
find "$work/copy" -exec touch -t 202001020304 {} +
mkdir "$work/copy/.git"
echo hidden >"$work/copy/.git/config"
echo hidden >"$work/copy/images/.DS_Store"
expect 0 "$skinpack" build "$work/copy" -o "$work/copy.sks"
cmp -s "$work/first.sks" "$work/copy.sks" || fail "a copy of the sample with dot-files builds other bytes"
python3 - "$work/first.sks" <<'EOF' || fail "the built pack is no sound zip with the manifest first"
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
assert archive.testzip() is None
assert archive.namelist()[0] == "skin.xml", archive.namelist()
EOF

expect 0 "$skinpack" check --json "$work/first.sks"
verdict_is installs

# A file the installer will not write, as a name that a POSIX folder allows.
mkdir "$work/device"
cp "$sample/skin.xml" "$work/device/"
echo x >"$work/device/a:b"
expect 1 "$skinpack" build "$work/device" -o "$work/device.sks"
[ ! -e "$work/device.sks" ] || fail "a pack that would fail was left behind"

expect 2 "$skinpack" check "$work/missing.sks"
[ -s "$work/err" ] || fail "no message for a missing file"
[ ! -s "$work/out" ] || fail "output for a missing file: $(cat "$work/out")"

: >"$work/empty.sks"
expect 1 "$skinpack" check --json "$work/empty.sks"
verdict_is refused

head -c 400 "$work/first.sks" >"$work/truncated.sks"
expect 1 "$skinpack" check --json "$work/truncated.sks"
verdict_is refused

# Names holding what JSON must escape: a quote, a backslash, a control character.
python3 - "$work/odd.sks" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Night" version="1"/>')
    archive.writestr('a"b\\c\x01.bmp', "x")
EOF
expect 1 "$skinpack" check --json "$work/odd.sks"
verdict_is fails
python3 -c 'import json, sys; assert json.load(sys.stdin)["findings"][0]["entry"] == "a\"b\\c\x01.bmp"' \
  <"$work/out" || fail "the entry's name does not come back from the JSON"

if [ "$failures" -ne 0 ]; then
  echo "$failures native skinpack checks failed" >&2
  exit 1
fi
echo "native skinpack: all checks passed"
