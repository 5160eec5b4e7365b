#!/bin/sh
# The native skinpack as an author runs it outside Windows: the sample built
# into the same bytes every time, its check, and the exit codes and verdicts
# of bad input; links in the folder, with skinpack.exe under Wine as well
# when WINE_RUN and SKINPACK_EXE are given.
# Usage: skinpack_native.sh SKINPACK REPOSITORY [WINE_RUN SKINPACK_EXE]
set -u
skinpack=$1
top=$2
wine_run=${3:-}
skinpack_exe=${4:-}
sample="$top/samples/night-harbor"
. "$(dirname "$0")/native_checks.sh"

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

# Entries in the byte order of their whole names, whatever order the file
# system lists them in: a walk meets "a/c.bmp" before "a-b.bmp".
mkdir -p "$work/order/a"
cp "$sample/skin.xml" "$work/order/"
for name in a/c.bmp a-b.bmp b.bmp; do echo "$name" >"$work/order/$name"; done
expect 0 "$skinpack" build "$work/order" -o "$work/order.sks"
python3 - "$work/order.sks" <<'EOF' || fail "entries not in the byte order of their names"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
assert names == ["skin.xml", "a-b.bmp", "a/c.bmp", "b.bmp"], names
EOF

# A failed build leaves no pack, not even an older one, and nothing beside
# it; a manifest saved as UTF-16 is named as such.
mkdir -p "$work/unicode" "$work/packs"
printf '\377\376' >"$work/unicode/skin.xml"
printf '<manifest type="skin" name="Night"/>' | iconv -f ASCII -t UTF-16LE >>"$work/unicode/skin.xml"
echo "an older pack" >"$work/packs/my-skin.sks"
expect 1 "$skinpack" build "$work/unicode" -o "$work/packs/my-skin.sks"
grep -q "skin.xml: the manifest is UTF-16 little-endian, with a byte-order mark" "$work/err" ||
  fail "a UTF-16 manifest not named: $(cat "$work/out" "$work/err")"
[ -z "$(ls -A "$work/packs")" ] || fail "a failed build left $(ls -A "$work/packs")"

# check of several packs: one object each in an array, the worst exit code.
expect 1 "$skinpack" check --json "$work/first.sks" "$work/empty.sks"
python3 -c '
import json, sys
reports = json.load(open(sys.argv[1]))
assert [(r["pack"], r["verdict"]) for r in reports] == [(sys.argv[2], "installs"), (sys.argv[3], "refused")]
' "$work/out" "$work/first.sks" "$work/empty.sks" || fail "not one object per pack: $(cat "$work/out")"

# Only what lies inside the folder is packed. $1 runs a skinpack, $2 turns
# a path into one that it takes.
native_path() { echo "$1"; }
wine_path() { echo "Z:$1"; }
build_linked() {
  expect "$1" $run build "$($path "$work/linked")" -o "$($path "$work/linked.sks")"
}
links_stay_inside() {
  run=$1
  path=$2
  rm -rf "$work/linked" "$work/outside"
  mkdir -p "$work/linked/images" "$work/outside"
  cp "$sample/skin.xml" "$work/linked/"
  echo "a token" >"$work/outside/token"
  echo "an older pack" >"$work/linked.sks"
  ln -s ../../outside/token "$work/linked/images/logo.svg"
  build_linked 1
  grep -q "images/logo.svg leads outside the folder, to .*outside.token" "$work/err" ||
    fail "$run: a link to a file outside not named: $(cat "$work/out" "$work/err")"
  [ ! -e "$work/linked.sks" ] || fail "$run: a pack was left beside a link leading outside"
  rm "$work/linked/images/logo.svg"
  ln -s ../../outside "$work/linked/images/more"
  build_linked 1
  grep -q "images/more/ leads outside the folder" "$work/err" ||
    fail "$run: a link to a folder outside not named: $(cat "$work/err")"
  rm "$work/linked/images/more"
  ln -s .. "$work/linked/images/up"
  build_linked 1
  grep -q "images/up/ is a link loop" "$work/err" || fail "$run: a folder loop not named: $(cat "$work/err")"
  rm "$work/linked/images/up"
  ln -s two "$work/linked/one"
  ln -s one "$work/linked/two"
  # Wine lists no entry for links that lead round, so nothing is packed.
  if [ "$path" = native_path ]; then
    build_linked 1
    grep -q "is a link loop: its links lead round" "$work/err" || fail "$run: links leading round not named: $(cat "$work/err")"
  fi
  rm "$work/linked/one" "$work/linked/two"
  # Nor for a link whose end is missing: a file the author must mend.
  ln -s ../missing.txt "$work/linked/images/dangling.txt"
  if [ "$path" = native_path ]; then
    build_linked 1
    grep -q "images/dangling.txt is a broken link: it points to \.\./missing\.txt, which does not exist" "$work/err" ||
      fail "$run: a broken link not named: $(cat "$work/err")"
    [ ! -e "$work/linked.sks" ] || fail "$run: a pack was left beside a broken link"
  fi
  rm "$work/linked/images/dangling.txt"
  ln -s ../skin.xml "$work/linked/images/copy.txt"
  build_linked 0
  python3 -c '
import sys, zipfile
assert zipfile.ZipFile(sys.argv[1]).read("images/copy.txt") == open(sys.argv[2], "rb").read()
' "$work/linked.sks" "$work/linked/skin.xml" || fail "$run: a link inside the folder not packed as its file"
}
links_stay_inside "$skinpack" native_path
if [ -n "$skinpack_exe" ]; then
  links_stay_inside "$wine_run $skinpack_exe" wine_path
fi

# install: --base is needed here, there being no registry to name the client.
expect 2 "$skinpack" install "$work/first.sks"
grep -q "install needs --base" "$work/err" || fail "install without --base not explained: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "output for install without --base: $(cat "$work/out")"

# Relative paths mean what was typed, also once the Skins folder is there
# and for the packs after the first.
mkdir -p "$work/client/Skins"
program=$(readlink -f "$skinpack")
(cd "$work" && exec "$program" install --base client first.sks first.sks) >"$work/out" 2>"$work/err" ||
  fail "relative paths not installed: $(cat "$work/out" "$work/err")"
[ "$(grep -c '^first.sks: installed into client/Skins/Night Harbor (' "$work/out")" -eq 2 ] ||
  fail "not one line per pack: $(cat "$work/out")"
[ "$(ls "$work/client/Skins" | grep -vx '~installed.record')" = "Night Harbor" ] ||
  fail "installed elsewhere: $(ls -R "$work/client")"

# A pack that cannot be opened at all failed; no check refused it.
expect 1 "$skinpack" install --base "$work/client" "$work/missing.sks"
grep -q "missing.sks: failed: cannot open" "$work/out" || fail "a missing pack not failed: $(cat "$work/out")"

# One object per pack in an array, exit code 1 when any was not installed.
expect 1 "$skinpack" install --json --base "$work/client" "$work/first.sks" "$work/empty.sks"
python3 -c '
import json, sys
reports = json.load(open(sys.argv[1]))
assert [(r["pack"], r["outcome"], r["target"]) for r in reports] == [
    (sys.argv[2], "installed", sys.argv[4] + "/Skins/Night Harbor"), (sys.argv[3], "refused", None)], reports
assert reports[0]["files"] > 0 and reports[1]["causes"], reports
' "$work/out" "$work/first.sks" "$work/empty.sks" "$work/client" || fail "not one object per pack: $(cat "$work/out")"

# Stopped by a signal while it writes the last entry of a long pack: the
# install is undone, its line says so, exit code 1, and the version
# installed before is as it was, with nothing of the install beside it.
python3 - "$work/night1.sks" "$work/night2.sks" <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Night" version="1"/>')
    archive.writestr("a.bmp", "a 1")
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Night" version="2"/>')
    for i in range(2000):
        archive.writestr("images/f%d.bmp" % i, "BM")
    archive.writestr("big.bmp", os.urandom(64 << 20))
EOF
rm -rf "$work/client"
mkdir "$work/client"
expect 0 "$skinpack" install --base "$work/client" "$work/night1.sks"
echo "the user's own" >"$work/client/Skins/Night/mine.cfg"
# The record's bytes hold the times of the last install, so only its name counts.
reading() {
  (cd "$work/client" && find . | LC_ALL=C sort &&
    find . -type f ! -name '~installed.record' -exec cksum {} + | LC_ALL=C sort)
}
reading >"$work/before"
writing_last_entry() {
  for staged in "$work"/client/Skins/~*/big.bmp; do
    [ -s "$staged" ] && return 0
  done
  return 1
}
# signal_while_writing SIGNAL: installs version 2, output in $work/out and
# $work/err, sends the signal once it writes the last entry; $code is the
# exit code.
signal_while_writing() {
  "$skinpack" install --base "$work/client" "$work/night2.sks" >"$work/out" 2>"$work/err" &
  pid=$!
  tries=0
  while ! writing_last_entry && [ "$tries" -lt 1000 ]; do
    sleep 0.01
    tries=$((tries + 1))
  done
  kill -s "$1" "$pid"
  wait "$pid"
  code=$?
}
for signal in INT TERM HUP; do
  signal_while_writing "$signal"
  [ "$code" -eq 1 ] || fail "SIG$signal: exit code $code, not 1: $(cat "$work/out" "$work/err")"
  [ "$(cat "$work/out")" = "$work/night2.sks: interrupted" ] || fail "SIG$signal: $(cat "$work/out" "$work/err")"
  reading | cmp -s - "$work/before" ||
    fail "SIG$signal: the earlier version is not as it was: $(ls -A "$work/client/Skins")"
done

# Ended outright while it writes: the next run, with the key kept in the
# user's configuration folder (for the user alone), settles what it left.
signal_while_writing KILL 2>/dev/null
ls -A "$work/client/Skins" | grep -q '^~' || fail "the ended install left nothing to settle"
[ "$(stat -c %a "$XDG_CONFIG_HOME/veltrane-skin-installer/registry")" = 600 ] ||
  fail "the kept key is not the user's alone: $(ls -l "$XDG_CONFIG_HOME/veltrane-skin-installer")"
expect 0 "$skinpack" install --base "$work/client" "$work/night1.sks"
reading | cmp -s - "$work/before" ||
  fail "the next run did not settle what the ended one left: $(ls -A "$work/client/Skins")"

# Ended outright again, and then its journal cut short: no plan is whole,
# so nothing is removed on its word, and the install names the folder the
# ended one left rather than leaving it unseen.
signal_while_writing KILL 2>/dev/null
left=$(cd "$work/client/Skins" && ls -d '~'?* | grep -v journal | head -n 1)
truncate -s 40 "$work/client/Skins/~install1.journal"
expect 0 "$skinpack" install --base "$work/client" "$work/night1.sks"
grep -q -F "left $work/client/Skins/$left as it was" "$work/out" ||
  fail "a damaged journal's folder not named: $(cat "$work/out")"
[ -d "$work/client/Skins/$left" ] || fail "a folder was removed on a damaged journal's word"
rm -rf "${work:?}/client/Skins/$left"

# Stopped in the middle of one large entry: it stops within a chunk, not
# at the entry's end. The staged file is watched until skinpack has ended;
# it must never have come near the entry's size.
python3 - "$work/huge.sks" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Huge" version="1"/>')
    archive.writestr("huge.bmp", bytes(1 << 30))
EOF
"$skinpack" install --base "$work/client" "$work/huge.sks" >"$work/out" 2>"$work/err" &
pid=$!
largest=$(python3 - "$work/client/Skins" "$pid" <<'EOF'
import glob, os, sys, time
skins, pid = sys.argv[1], int(sys.argv[2])
largest, signalled = 0, False
for _ in range(100000):
    sizes = []
    for staged in glob.glob(skins + "/~*/huge.bmp"):
        try:
            sizes.append(os.path.getsize(staged))
        except OSError:
            pass
    largest = max([largest] + sizes)
    if not signalled and sizes and sizes[0] > 0:
        os.kill(pid, 2)
        signalled = True
    try:
        if open("/proc/%d/stat" % pid).read().rsplit(") ", 1)[1][0] == "Z":
            break
    except OSError:
        break
    time.sleep(0.001)
print(largest)
EOF
)
wait "$pid"
code=$?
[ "$code" -eq 1 ] && [ "$(cat "$work/out")" = "$work/huge.sks: interrupted" ] ||
  fail "Ctrl+C in a large entry: exit code $code: $(cat "$work/out" "$work/err")"
[ "${largest:-0}" -gt 0 ] && [ "$largest" -lt $((256 << 20)) ] ||
  fail "Ctrl+C in a large entry was not acted on within it: ${largest:-no} bytes written"
[ ! -e "$work/client/Skins/Huge" ] || fail "an interrupted install left its folder"

# Every name the journal may take is the user's: the install fails and
# says so, and leaves them as they are.
mkdir -p "$work/taken/Skins"
for n in 1 2 3 4 5 6; do
  mkdir "$work/taken/Skins/~install$n.journal"
  echo "the user's $n" >"$work/taken/Skins/~install$n.journal/keep.txt"
done
expect 1 "$skinpack" install --base "$work/taken" "$work/first.sks"
grep -q "every name the installer's journal may take in the Skins folder" "$work/out" ||
  fail "every journal name taken, not said: $(cat "$work/out")"
[ "$(cat "$work/taken/Skins/~install6.journal/keep.txt")" = "the user's 6" ] && [ "$(ls "$work/taken/Skins" | wc -l)" -eq 6 ] ||
  fail "the user's names were touched: $(ls -A "$work/taken/Skins")"

# --json answers in JSON, failures to run included; build refuses it.
json_has() {
  python3 -c 'import json, sys; v = json.load(open(sys.argv[1])); assert eval(sys.argv[2]), v' "$work/out" "$1" "${2:-}" ||
    fail "JSON: $1: $(cat "$work/out" "$work/err")"
}
expect 0 "$skinpack" list --json "$work/first.sks"
json_has 'v["verdict"] == "installs" and v["files"][0]["entry"] == "skin.xml"'
expect 2 "$skinpack" check --json "$work/missing.sks"
json_has '"missing.sks" in v["error"]'
expect 2 "$skinpack" check --json "$work/first.sks" "$work/missing.sks"
json_has '[r.get("verdict", "error" in r) for r in v] == ["installs", True] and v[1]["pack"].endswith("missing.sks")'
expect 2 "$skinpack" list --json "$work/missing.sks"
json_has '"missing.sks" in v["error"]'
expect 2 "$skinpack" build --json "$sample" -o "$work/json.sks"
json_has '"--json" in v["error"]'
[ ! -e "$work/json.sks" ] || fail "build --json made a pack"
expect 2 "$skinpack" install --json --base "$work/nowhere" "$work/first.sks"
json_has '"nowhere" in v["error"]'

# --base needs a value, and an existing folder; a mistyped one is never made.
: >"$work/a-file"
expect 2 "$skinpack" install "$work/first.sks" --base
grep -q -e "--base needs a folder" "$work/err" || fail "--base without a value: $(cat "$work/err")"
for base in "$work/a-file" "$work/nowhere/client"; do
  expect 2 "$skinpack" install --base "$base" "$work/first.sks"
  grep -q -F -e "--base $base" "$work/err" || fail "--base $base not named: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "--base $base: output $(cat "$work/out")"
done
[ ! -e "$work/nowhere" ] || fail "a mistyped --base was made"
[ -f "$work/a-file" ] && [ ! -s "$work/a-file" ] || fail "a --base that is a file was changed"

# The release's version and the commit it was built from.
expect 0 "$skinpack" --version
grep -q -x -E 'skinpack [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+ \(commit ([0-9a-f]{40}|unknown)\)' "$work/out" ||
  fail "--version: $(cat "$work/out")"

# A Skins folder that cannot be written is named, not the installer's own
# file in it; a private read-only mount stands in for a folder without
# write access, as root passes any file permission.
if unshare -m true 2>/dev/null; then
  rm -rf "$work/client"
  mkdir -p "$work/client/Skins"
  unshare -m sh -c 'mount --bind -o ro "$1/Skins" "$1/Skins" && exec "$2" install --base "$1" "$3"' \
    - "$work/client" "$skinpack" "$work/first.sks" >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 1 ] || fail "a read-only Skins folder: exit code $code: $(cat "$work/out" "$work/err")"
  grep -q -F "$work/first.sks: failed: the Skins folder $work/client/Skins cannot be written: " "$work/out" ||
    fail "a read-only Skins folder not named: $(cat "$work/out")"
else
  echo "skip: no private mount here for a read-only Skins folder"
fi

# installed: the record, written here by hand beside what real installs
# left, names each pack with its files; a file touched but not edited is
# as installed, one edited is changed, one deleted missing. skinpack.exe
# under Wine reads the same last-write times from the same files.
python3 - "$work/tide.sks" "$work/deutsch.sks" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Tide" version="3"/>')
    for name in ("a.bmp", "b.bmp", "colors.ini"):
        archive.writestr(name, "tide's own " + name)
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    archive.writestr("deutsch.xml", '<manifest type="language" name="Deutsch" version="1.0"/>')
    archive.writestr("deutsch.lng", "Datei")
EOF
rm -rf "$work/client"
mkdir -p "$work/client/Skins/Languages"
expect 0 "$skinpack" install --base "$work/client" "$work/tide.sks" "$work/deutsch.sks"
record="$work/client/Skins/~installed.record"
python3 - "$work/client/Skins" <<'EOF'
import os, sys, zlib
skins = sys.argv[1]
def pack(kind, name, version, where, files):
    lines = "pack\t%s\t%s\t%s\t%s\r\n" % (kind, name, version, where)
    for file in files:
        path = os.path.join(skins, where, file)
        data = open(path, "rb").read()
        ticks = os.stat(path).st_mtime_ns // 100 + 116444736000000000
        lines += "file\t%d\t%08x\t%016x\t%s\r\n" % (len(data), zlib.crc32(data), ticks, file)
    return lines
text = "Veltrane skin installer record 1\r\n"
text += pack("skin", "Tide", "3", "Tide", ["skin.xml", "a.bmp", "b.bmp", "colors.ini"])
text += pack("language", "Deutsch", "1.0", "Languages", ["deutsch.xml", "deutsch.lng"]) + "end\r\n"
open(os.path.join(skins, "~installed.record"), "w", newline="").write(text)
EOF
expect 0 "$skinpack" installed --base "$work/client"
[ "$(cat "$work/out")" = "$record: 2 packs recorded
skin Tide, version 3, in Tide: 4 files, all as installed
language Deutsch, version 1.0, in Languages: 2 files, all as installed" ] || fail "installed: $(cat "$work/out")"
touch -d "2001-02-03" "$work/client/Skins/Tide/a.bmp"
rm "$work/client/Skins/Tide/b.bmp"
printf "tide's own COLORS.INI" >"$work/client/Skins/Tide/colors.ini"
expect 0 "$skinpack" installed --base "$work/client"
[ "$(cat "$work/out")" = "$record: 2 packs recorded
skin Tide, version 3, in Tide: 4 files, 1 changed, 1 missing
  changed: colors.ini
  missing: b.bmp
language Deutsch, version 1.0, in Languages: 2 files, all as installed" ] ||
  fail "installed after changes: $(cat "$work/out")"
installed_json() {
  json_has 'v["recorded"] and [(p["type"], p["name"], p["version"], p["where"], p["files"], p["changed"],
    p["missing"], p["unread"]) for p in v["packs"]] == [("skin", "Tide", "3", "Tide", 4, ["colors.ini"], ["b.bmp"], []),
    ("language", "Deutsch", "1.0", "Languages", 2, [], [], [])]'
}
expect 0 "$skinpack" installed --json --base "$work/client"
installed_json
json_has 'v["record"] == sys.argv[3]' "$record"
if [ -n "$skinpack_exe" ]; then
  expect 0 $wine_run "$skinpack_exe" installed --json --base "Z:$work/client"
  installed_json
fi

# A record cut short, a folder of the user's at its name: said, with the
# path, exit code 2, and the folder left as it is. No record: nothing recorded.
head -c 60 "$record" >"$work/cut.record"
cp "$work/cut.record" "$record"
expect 2 "$skinpack" installed --base "$work/client"
grep -q -F "the install record $record does not read as one: " "$work/err" ||
  fail "a record cut short: $(cat "$work/out" "$work/err")"
expect 2 "$skinpack" installed --json --base "$work/client"
json_has 'sys.argv[3] in v["error"]' "$record"
rm "$record"
mkdir "$record"
echo "the user's" >"$record/keep.txt"
expect 2 "$skinpack" installed --base "$work/client"
grep -q -F "$record does not read as one: a folder or a link, not the installer's record" "$work/err" ||
  fail "a folder at the record's name: $(cat "$work/err")"
[ "$(cat "$record/keep.txt")" = "the user's" ] || fail "the folder at the record's name was touched"
rm -r "$record"
expect 0 "$skinpack" installed --base "$work/client"
[ "$(cat "$work/out")" = "no pack recorded: nothing bears $record" ] || fail "no record: $(cat "$work/out")"
expect 0 "$skinpack" installed --json --base "$work/client"
json_has 'v == {"record": sys.argv[3], "recorded": False, "packs": []}' "$record"
expect 2 "$skinpack" installed
grep -q "installed needs --base" "$work/err" || fail "installed without --base: $(cat "$work/err")"

# An upgrade over a file the user edited and one the new version drops:
# the line and the JSON name what was kept, and installed then lists the
# version the installs recorded, with a file edited since.
python3 - "$work/ebb1.sks" "$work/ebb2.sks" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Ebb" version="1"/>')
    for name in ("colors.ini", "a.bmp", "c.bmp", "d.bmp"):
        archive.writestr(name, name + " 1")
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    archive.writestr("skin.xml", '<manifest type="skin" name="Ebb" version="2"/>')
    for name in ("images/colors.ini", "a.bmp", "b.bmp"):
        archive.writestr(name, name + " 2")
EOF
for kind in text json; do
  rm -rf "$work/client"
  mkdir "$work/client"
  expect 0 "$skinpack" install --base "$work/client" "$work/ebb1.sks"
  printf "my colors" >"$work/client/Skins/Ebb/colors.ini"
  printf "c, the user's" >"$work/client/Skins/Ebb/c.bmp"
  if [ "$kind" = json ]; then
    expect 0 "$skinpack" install --json --base "$work/client" "$work/ebb2.sks"
    json_has 'v["outcome"] == "installed" and v["files"] == 4 and sorted((k["file"], k["as"]) for k in v["kept"]) == [
      ("c.bmp", "c.bmp"), ("colors.ini", "colors.ini.yours")]'
  else
    expect 0 "$skinpack" install --base "$work/client" "$work/ebb2.sks"
    python3 -c '
import sys
lines = open(sys.argv[1]).read().split("\n")
head, *kept = lines[0].split("; ")
assert lines[1:] == [""] and head == sys.argv[2], lines
assert sorted(kept) == ["kept c.bmp in place: changed since it was installed",
                        "kept colors.ini beside the new one as colors.ini.yours"], kept
' "$work/out" "$work/ebb2.sks: installed into $work/client/Skins/Ebb (4 files)" ||
      fail "the kept files not named: $(cat "$work/out")"
  fi
  names=$(cd "$work/client/Skins/Ebb" && LC_ALL=C ls | tr '\n' ' ')
  [ "$names" = "a.bmp b.bmp c.bmp colors.ini colors.ini.yours skin.xml " ] &&
    [ "$(cat "$work/client/Skins/Ebb/colors.ini.yours")" = "my colors" ] ||
    fail "$kind: the upgrade left $names"
done
record="$work/client/Skins/~installed.record"
expect 0 "$skinpack" installed --base "$work/client"
[ "$(cat "$work/out")" = "$record: 1 pack recorded
skin Ebb, version 2, in Ebb: 4 files, all as installed" ] || fail "installed after the upgrade: $(cat "$work/out")"
printf "b, the user's" >"$work/client/Skins/Ebb/b.bmp"
expect 0 "$skinpack" installed --json --base "$work/client"
json_has '[(p["name"], p["version"], p["files"], p["changed"], p["missing"]) for p in v["packs"]] == [
  ("Ebb", "2", 4, ["b.bmp"], [])]'

if [ "$failures" -ne 0 ]; then
  echo "$failures native skinpack checks failed" >&2
  exit 1
fi
echo "native skinpack: all checks passed"
