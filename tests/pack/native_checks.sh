# Sourced by the native skinpack checks, with $skinpack set: a work folder
# of the run's own (removed at its end), the run's own configuration folder
# for skinpack's install key (never the user's), and the helpers that count
# failures.
if [ ! -x "$skinpack" ]; then
  echo "FAIL: no native skinpack at $skinpack; scripts/build makes it" >&2
  exit 1
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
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
