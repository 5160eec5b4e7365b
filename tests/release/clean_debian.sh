#!/usr/bin/env bash
# The release's Linux skinpack on a Debian 12 that has none of this
# project's packages: a minbase root made by debootstrap from the mirror of
# the machine's own apt sources, kept in the build folder for the next run.
# There, with an empty environment and nothing mounted, it builds the sample
# skin into the bytes it builds here, checks it, lists it and refuses a
# file that is no pack; then it builds the sample in a root that holds
# nothing else; last, in a copy of the root, scripts/setup --native and the
# README's commands build skinpack alone. Where debootstrap cannot run (not root, no
# debootstrap, no Debian mirror in the sources) it says why and skips.
# Usage: tests/release/clean_debian.sh SKINPACK [ROOT]
#   ROOT defaults to <build folder>/debian-12-root (BUILD_DIR or build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
skinpack=$(realpath "${1:?usage: clean_debian.sh SKINPACK [ROOT]}")
root=$(realpath -m "${2:-${BUILD_DIR:-$top/build}/debian-12-root}")
suite=bookworm

skip() {
  echo "clean Debian: skipped: $*"
  exit 0
}
fail() {
  echo "clean Debian: FAIL: $*" >&2
  exit 1
}

[ -x "$skinpack" ] || fail "no program at $skinpack"
[ "$(id -u)" -eq 0 ] || skip "making and entering a root needs root"
command -v debootstrap >/dev/null || skip "no debootstrap (scripts/setup installs it)"

# The first Debian mirror in the machine's sources that serves the suite's
# main component, as scripts/setup derives its deb-src entries.
mirror() {
  python3 - "$suite" <<'EOF'
import glob, sys
suite = sys.argv[1]
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in open(path).read().split("\n\n"):
        fields = {}
        for line in stanza.splitlines():
            if ":" in line and not line.startswith(("#", " ")):
                key, value = line.split(":", 1)
                fields[key.strip()] = value.split()
        if ("deb" in fields.get("Types", []) and suite in fields.get("Suites", [])
                and "main" in fields.get("Components", []) and fields.get("URIs")):
            print(fields["URIs"][0])
            sys.exit(0)
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if words[:1] == ["deb"] and words[1:2] and words[1].startswith("["):
            while words[1:] and not words[1].endswith("]"):
                del words[1]
            del words[1]
        if words[:1] == ["deb"] and len(words) > 3 and words[2] == suite and "main" in words[3:]:
            print(words[1])
            sys.exit(0)
sys.exit(1)
EOF
}

# Mounts below ROOT: debootstrap makes some while it works. None may stay,
# or removing a root would reach into the machine's own /proc or /dev.
mounts_below() {
  awk -v root="$1/" 'index($2 "/", root) == 1 { print $2 }' /proc/mounts | sort -r
}
unmount_below() {
  local point
  for point in $(mounts_below "$1"); do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
  [ -z "$(mounts_below "$1")" ] || fail "could not unmount $(mounts_below "$1")"
}

if [ ! -f "$root/.complete" ]; then
  source=$(mirror) || skip "no Debian $suite mirror in the apt sources"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || skip "no Debian archive keyring to check the mirror's packages with"
  unmount_below "$root"
  rm -rf "$root"
  mkdir -p "$(dirname "$root")"
  echo "clean Debian: debootstrap --variant=minbase $suite (once; the root is kept for later runs)"
  if ! debootstrap --variant=minbase --keyring="$keyring" "$suite" "$root" "$source" >"$root.log" 2>&1; then
    unmount_below "$root"
    tail -n 20 "$root.log"
    skip "debootstrap could not make a root here (its log: $root.log)"
  fi
  unmount_below "$root"
  touch "$root/.complete"
fi

# None of what scripts/setup installs is in the root: no compiler, no zlib
# for building, no minizip, no Wine.
for package in g++ gcc zlib1g-dev libminizip-dev libminizip1 wine cmake; do
  if chroot "$root" dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "the root has $package installed"
  fi
done

work="$root/skinpack-test"
bare=$(mktemp -d)
trap 'rm -rf "$work" "$bare"' EXIT
rm -rf "$work"
mkdir -p "$work"
cp "$skinpack" "$work/skinpack"
cp -R "$top/samples/night-harbor" "$work/night-harbor"

# run ROOT CODE ARGUMENTS...: the root's /skinpack-test/skinpack with an
# empty environment; its output in $work/out and $work/err.
run() {
  local in=$1 code=$2 got=0
  shift 2
  env -i "$(command -v chroot)" "$in" /skinpack-test/skinpack "$@" >"$work/out" 2>"$work/err" </dev/null || got=$?
  [ "$got" -eq "$code" ] || fail "skinpack $* exited $got, not $code: $(cat "$work/out" "$work/err")"
}

run "$root" 0 build /skinpack-test/night-harbor -o /skinpack-test/night-harbor.sks
"$skinpack" build "$top/samples/night-harbor" -o "$work/here.sks" >/dev/null
cmp -s "$work/night-harbor.sks" "$work/here.sks" || fail "the pack built in the root differs from the one built here"
run "$root" 0 check /skinpack-test/night-harbor.sks
grep -q '^Verdict: installs$' "$work/out" || fail "the check does not say it installs: $(cat "$work/out")"
run "$root" 0 check --json /skinpack-test/night-harbor.sks
python3 -c 'import json, sys; assert json.load(sys.stdin)["verdict"] == "installs"' <"$work/out" ||
  fail "the JSON check says otherwise: $(cat "$work/out")"
run "$root" 0 list /skinpack-test/night-harbor.sks
grep -q 'images/background.svg -> Night Harbor.background.svg' "$work/out" ||
  fail "the list lacks images/background.svg: $(cat "$work/out")"
run "$root" 1 check /skinpack-test/night-harbor/readme.txt
grep -q '^Verdict: refused$' "$work/out" || fail "a text file is not refused: $(cat "$work/out")"

# Linked statically, it needs not even a C library: a root with nothing
# but the program and the sample.
mkdir -p "$bare/skinpack-test"
cp "$skinpack" "$bare/skinpack-test/skinpack"
cp -R "$top/samples/night-harbor" "$bare/skinpack-test/night-harbor"
run "$bare" 0 build /skinpack-test/night-harbor -o /skinpack-test/night-harbor.sks
cmp -s "$bare/skinpack-test/night-harbor.sks" "$work/here.sks" || fail "the pack built in an empty root differs"

echo "clean Debian: the release's skinpack builds, checks and lists the sample in Debian $suite (minbase) and in an empty root"

# Between releases an author builds skinpack alone: in a copy of the root,
# scripts/setup --native installs only what that needs, and the README's
# two commands build it from the commit, which it then names.
copy=$(mktemp -d)
trap 'rm -rf "$work" "$bare"; unmount_below "$copy"; rm -rf "$copy"' EXIT
cp -a "$root/." "$copy/"
mkdir -p "$copy/src"
git -C "$top" archive --format=tar HEAD | tar -x -C "$copy/src"
commit=$(git -C "$top" rev-parse HEAD)
in_copy() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$(command -v chroot)" "$copy" sh -c "cd /src && $1" \
    >"$work/out" 2>&1 </dev/null || fail "$1: $(tail -n 20 "$work/out")"
}
in_copy "scripts/setup --native"
for package in wine wine32 g++-mingw-w64-i686-posix xvfb googletest clang; do
  if chroot "$copy" dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    fail "scripts/setup --native installed $package"
  fi
done
in_copy "cmake -S cmake/native -B build/native -DSKIN_COMMIT=$commit && cmake --build build/native"
in_copy "build/native/skinpack --version"
grep -q -x "skinpack .* (commit $commit)" "$work/out" || fail "the native build does not name $commit: $(cat "$work/out")"
echo "clean Debian: scripts/setup --native and the README's commands build skinpack alone"
