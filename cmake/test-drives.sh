#!/bin/sh
# Drives of the build's Wine prefix that the install tests need and plain
# folders cannot give, as the tests run as root:
#   T:  a 256 KiB disk, for an install that fills it;
#   S:  a folder, writable, and R: the same folder mounted read-only, for a
#       Skins folder without write access that still holds an earlier install.
# Without the right to mount, a drive is not mapped and its tests skip.
build="$2"
drives="$build/wineprefix/dosdevices"
small="$build/small-disk"
source="$build/readonly-source"
readonly="$build/readonly-disk"
case "$1" in
up)
  mkdir -p "$small" "$source" "$readonly"
  if mountpoint -q "$small" || mount -t tmpfs -o size=256k tmpfs "$small" 2>/dev/null; then
    ln -sfn "$small" "$drives/t:"
  fi
  if mountpoint -q "$readonly" ||
     { mount --bind "$source" "$readonly" 2>/dev/null &&
       { mount -o remount,ro,bind "$readonly" 2>/dev/null || { umount "$readonly"; false; }; }; }; then
    ln -sfn "$source" "$drives/s:"
    ln -sfn "$readonly" "$drives/r:"
  fi
  ;;
down)
  rm -f "$drives/t:" "$drives/s:" "$drives/r:"
  umount "$small" 2>/dev/null || true
  umount "$readonly" 2>/dev/null || true
  ;;
esac
exit 0
