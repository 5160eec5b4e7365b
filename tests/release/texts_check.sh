#!/bin/sh
# The release's texts, as scripts/release writes them from the README: plain
# text for Notepad, with nothing of the Markdown left (no fences, however
# indented, no backticks, no bold marks), CRLF line ends, references only to
# sections that the same text holds, the commit named, and the logon example
# naming skinpack.exe where skinpack --help says the client's folder is.
# Usage: texts_check.sh REPOSITORY SKINPACK FOLDER
set -u
top=$1
skinpack=$2
texts=$3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$texts"
"$top/scripts/release" --texts "$texts" || { echo "FAIL: scripts/release --texts" >&2; exit 1; }
commit=$(git -C "$top" rev-parse HEAD)
for text in "$texts"/*.txt; do
  name=$(basename "$text")
  grep -n '`' "$text" | head -n 3 | while read -r line; do echo "FAIL: $name: Markdown left: $line" >&2; done
  ! grep -q '`' "$text" || failures=$((failures + 1))
  ! grep -q '\*\*' "$text" || fail "$name: bold marks left"
  [ "$(tr -d '\r' <"$text" | wc -c)" -eq "$(($(wc -c <"$text") - $(wc -l <"$text")))" ] ||
    fail "$name: not every line ends in CRLF"
  grep -q "$commit" "$text" || fail "$name does not name the commit $commit"
  # Each 'see "Heading"' names a heading of this text: an underlined line.
  python3 - "$text" <<'PY' || failures=$((failures + 1))
import re, sys
lines = open(sys.argv[1], encoding="utf-8", newline="").read().replace("\r\n", "\n").split("\n")
headings = {lines[i] for i in range(len(lines) - 1) if lines[i] and re.fullmatch(r"[-=]+", lines[i + 1])}
missing = [h for h in re.findall(r'see "([^"]*)"', re.sub(r"\s+", " ", " ".join(lines))) if h not in headings]
for heading in missing:
    print("FAIL: %s refers to \"%s\", which it does not hold" % (sys.argv[1].rsplit("/", 1)[-1], heading), file=sys.stderr)
sys.exit(1 if missing else 0)
PY
done
tr -d '\r' <"$texts/README-users.txt" | grep -q '^Checking a download' || fail "users' text: no 'Checking a download'"
tr -d '\r' <"$texts/README-users.txt" | sed -n '/^Checking a download/,$p' | grep -m1 -E 'Windows|Linux' |
  grep -q Windows || fail "users' text: 'Checking a download' does not begin with Windows"
default=$("$skinpack" --help | sed -n 's/.*the default is "\(.*\)"\./\1/p')
[ -n "$default" ] || fail "skinpack --help names no default client folder"
grep -q -F "\"$default\\skinpack.exe\" install" "$texts/README-administrators.txt" ||
  fail "the administrators' logon example does not run skinpack.exe from $default"
if [ "$failures" -ne 0 ]; then
  echo "$failures checks of the release's texts failed" >&2
  exit 1
fi
echo "release texts: all checks passed"
