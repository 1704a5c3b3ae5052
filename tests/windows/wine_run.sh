#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the prefix that
# the build folder's Wine fixture created (WINEPREFIX, set by the tests),
# with Wine's own messages off.
#   wine_run.sh program.exe [arguments...]
#   wine_run.sh --create-prefix     (a fresh prefix, once per test run)
set -e
: "${WINEPREFIX:?WINEPREFIX names the build folder's Wine prefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$1" = "--create-prefix" ]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server stays up between the test programs (and 60 s after the last).
  wineserver -p60 </dev/null >/dev/null 2>&1
  wineboot --init >/dev/null 2>&1
  exit 0
fi
exec wine "$@"
