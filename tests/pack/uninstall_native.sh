#!/bin/sh
# The native skinpack's uninstall: a skin's own unchanged files go, the
# user's stay and are named, the record forgets it; and ended outright while
# it works, the next run settles it: the skin whole and recorded, or
# uninstalled whole, never half.
# Usage: uninstall_native.sh SKINPACK
set -u
skinpack=$1
. "$(dirname "$0")/native_checks.sh"

python3 - "$work" <<'EOF'
import sys, zipfile
work = sys.argv[1]
def pack(name, entries):
    with zipfile.ZipFile(work + "/" + name, "w") as archive:
        for entry, data in entries:
            archive.writestr(entry, data)
pack("night.sks", [("skin.xml", '<manifest type="skin" name="Night" version="1"/>'),
                   ("images/back.bmp", "BM night back"), ("images/play.bmp", "BM night play"),
                   ("sounds/click.wav", "RIFF night")])
pack("day.sks", [("skin.xml", '<manifest type="skin" name="Day" version="1"/>'), ("back.bmp", "BM day back")])
# Enough files that the uninstall takes a while to end.
pack("many.sks", [("skin.xml", '<manifest type="skin" name="Many" version="1"/>')] +
     [("images/f%d.bmp" % i, "BM %d" % i) for i in range(5000)])
EOF

# Every name below the client with each file's checksum; the record's bytes
# hold last-write times, so only its name counts.
reading() {
  (cd "$1" && find . | LC_ALL=C sort &&
    find . -type f ! -name '~installed.record' -exec cksum {} + | LC_ALL=C sort)
}
# The packs the record names, as "TYPE NAME WHERE".
recorded() {
  tr -d '\r' <"$1/Skins/~installed.record" | awk -F '\t' '$1 == "pack" { print $2, $3, $5 }' | LC_ALL=C sort
}
# What skinpack installed names, as "TYPE NAME".
installed() {
  "$skinpack" installed --base "$1" | packs_listed
}
# The packs in skinpack installed's output on standard input, as "TYPE NAME".
packs_listed() {
  sed -n 's/^\(skin\|language\) \([^,]*\),.*/\1 \2/p' | LC_ALL=C sort | tr '\n' ' '
}

# ---- the main path ----

# Night beside Day; the user changes one of Night's files and adds one.
client="$work/client"
mkdir -p "$client/Skins"
expect 0 "$skinpack" install --base "$client" "$work/day.sks" "$work/night.sks"
reading "$client" >"$work/both"
printf 'BM the user'"'"'s back' >"$client/Skins/Night/back.bmp"
echo "the user's own" >"$client/Skins/Night/mine.cfg"
expect 0 "$skinpack" uninstall --base "$client" Night
[ "$(cat "$work/out")" = "Night: uninstalled from $client/Skins/Night (3 files removed); kept back.bmp; kept mine.cfg" ] ||
  fail "uninstall's line: $(cat "$work/out")"
[ "$(ls -A "$client/Skins/Night" | tr '\n' ' ')" = "back.bmp mine.cfg " ] ||
  fail "not the user's files alone: $(ls -A "$client/Skins/Night")"
[ "$(cat "$client/Skins/Night/back.bmp")" = "BM the user's back" ] || fail "the user's back.bmp changed"
[ "$(recorded "$client")" = "skin Day Day" ] || fail "the record: $(recorded "$client")"
[ "$(installed "$client")" = "skin Day " ] || fail "installed: $(installed "$client")"
[ "$(ls -A "$client/Skins" | tr '\n' ' ')" = "Day Night ~installed.record " ] ||
  fail "left in Skins: $(ls -A "$client/Skins")"
expect 1 "$skinpack" uninstall --base "$client" Night
[ "$(cat "$work/out")" = "Night: not installed: the record names no skin in the folder Night" ] ||
  fail "a second uninstall: $(cat "$work/out")"

# Nothing of the user's: the folder goes, and Skins is as before Night came.
rm -rf "$client/Skins/Night"
expect 0 "$skinpack" install --base "$client" "$work/night.sks"
expect 0 "$skinpack" uninstall --json --base "$client" Night
python3 - "$work/out" "$client/Skins/Night" <<'EOF' || fail "uninstall's JSON: $(cat "$work/out")"
import json, sys
v = json.load(open(sys.argv[1]))
assert v == {"pack": "Night", "outcome": "uninstalled", "causes": [], "target": sys.argv[2], "removed": 4,
             "kept": []}, v
EOF
[ ! -e "$client/Skins/Night" ] || fail "an emptied skin's folder stays: $(ls -A "$client/Skins/Night")"
[ "$(recorded "$client")" = "skin Day Day" ] || fail "the record after the JSON run: $(recorded "$client")"

expect 2 "$skinpack" uninstall Night
grep -q "uninstall needs --base" "$work/err" || fail "uninstall without --base: $(cat "$work/err")"

# ---- ended outright while it works ----

# The skin as installed, with a changed file and one of the user's, and
# what a whole uninstall leaves of it, from a run nobody ended.
prepare() {
  rm -rf "$1"
  mkdir -p "$1/Skins"
  expect 0 "$skinpack" install --base "$1" "$work/day.sks" "$work/many.sks"
  echo "the user's f7" >"$1/Skins/Many/f7.bmp"
  echo "the user's own" >"$1/Skins/Many/mine.cfg"
}
prepare "$work/whole"
reading "$work/whole" >"$work/installed"
expect 0 "$skinpack" uninstall --base "$work/whole" Many
reading "$work/whole" >"$work/uninstalled"

# end_uninstall WHEN: uninstalls Many from $client and ends it with SIGKILL
# once its journal is there ("journal"), once the skin's folder holds only
# the user's files while the old ones still wait beside it ("landed"), once
# the record no longer names Many while they still wait ("forgotten"), or
# after WHEN seconds. Prints "ended" when it was still running then.
end_uninstall() {
  python3 - "$skinpack" "$client" "$1" <<'PY'
import os, signal, subprocess, sys, time
skinpack, client, when = sys.argv[1:]
skins = client + "/Skins"
def reached():
    if when == "journal":
        return any(n.startswith("~install") and n.endswith(".journal") for n in os.listdir(skins))
    if when in ("landed", "forgotten"):
        try:
            if len(os.listdir(skins + "/Many")) > 2 or not any(
                    n.startswith("~") and os.path.isdir(skins + "/" + n) for n in os.listdir(skins)):
                return False
            return when == "landed" or "\tMany\t" not in open(skins + "/~installed.record").read()
        except OSError:
            return False
    return time.monotonic() >= started + float(when)
started = time.monotonic()
run = subprocess.Popen([skinpack, "uninstall", "--base", client, "Many"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
while run.poll() is None and not reached():
    pass
if run.poll() is None:
    run.send_signal(signal.SIGKILL)
    print("ended")
run.wait()
PY
}

# Ended at points spread over the uninstall's run; each time settled by
# another install (which leaves Many as it finds it), then uninstalled
# again. After the settling Many is whole and recorded or gone and not;
# after the second uninstall it is gone, with nothing left beside it.
ended=0
settled_whole=0
settled_gone=0
for when in journal landed forgotten 0.02 0.05 0.1 0.15 0.2 0.25 0.3; do
  prepare "$client"
  [ "$(end_uninstall "$when")" = ended ] && ended=$((ended + 1))
  expect 0 "$skinpack" install --base "$client" "$work/day.sks"
  if reading "$client" | cmp -s - "$work/installed"; then
    [ "$(recorded "$client")" = "skin Day Day
skin Many Many" ] || fail "ended at $when: Many whole but the record holds: $(recorded "$client")"
    settled_whole=$((settled_whole + 1))
    code=0
  elif reading "$client" | cmp -s - "$work/uninstalled"; then
    [ "$(recorded "$client")" = "skin Day Day" ] ||
      fail "ended at $when: Many uninstalled but the record holds: $(recorded "$client")"
    settled_gone=$((settled_gone + 1))
    code=1
  else
    fail "ended at $when: half uninstalled: $(reading "$client" | diff "$work/installed" - | head -n 20)"
    continue
  fi
  expect "$code" "$skinpack" uninstall --base "$client" Many
  reading "$client" | cmp -s - "$work/uninstalled" ||
    fail "ended at $when, uninstalled again: $(reading "$client" | diff "$work/uninstalled" - | head -n 5)"
done
[ "$ended" -ge 2 ] || fail "only $ended uninstalls were ended while they ran"
echo "ended $ended uninstalls: $settled_whole settled whole, $settled_gone settled uninstalled"

# Ended, and settled by the next uninstall of the same skin itself: it ends
# uninstalled whole, with nothing left beside it, whatever point the first
# one reached.
for when in journal landed forgotten 0.1 0.2; do
  prepare "$client"
  end_uninstall "$when" >/dev/null
  "$skinpack" uninstall --base "$client" Many >"$work/out" 2>"$work/err"
  code=$?
  case "$code:$(cat "$work/out")" in
  "0:Many: uninstalled from $client/Skins/Many ("*" files removed); kept f7.bmp; kept mine.cfg") ;;
  "1:Many: not installed: the record names no skin in the folder Many") ;;
  *) fail "ended at $when, the next uninstall: exit code $code: $(cat "$work/out" "$work/err")" ;;
  esac
  reading "$client" | cmp -s - "$work/uninstalled" ||
    fail "ended at $when, the next uninstall ($(cat "$work/out")) left: $(reading "$client" |
      diff "$work/uninstalled" - | head -n 5)"
done

# Ended, and then only listed: skinpack installed settles it first, so what
# it lists is what stands, whole or uninstalled, never half.
for when in journal landed forgotten 0.1 0.2; do
  prepare "$client"
  end_uninstall "$when" >/dev/null
  expect 0 "$skinpack" installed --base "$client"
  [ -s "$work/err" ] && fail "ended at $when, listed: $(cat "$work/err")"
  listed=$(packs_listed <"$work/out")
  if reading "$client" | cmp -s - "$work/installed"; then
    [ "$listed" = "skin Day skin Many " ] || fail "ended at $when, Many whole but listed: $listed"
  elif reading "$client" | cmp -s - "$work/uninstalled"; then
    [ "$listed" = "skin Day " ] || fail "ended at $when, Many uninstalled but listed: $listed"
  else
    fail "ended at $when, listed while half uninstalled: $(reading "$client" | diff "$work/installed" - | head -n 5)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures native uninstall checks failed" >&2
  exit 1
fi
echo "native uninstall: all checks passed"
