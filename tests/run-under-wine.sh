#!/usr/bin/env bash
# Runs the end-to-end suite against tessvane.exe under Wine.
#   tests/run-under-wine.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
# The native build provides the test program; the Windows build the tool.
# A fresh 32-bit prefix is made for the run, with one wineserver kept
# running for the whole suite, and removed afterwards.
set -euo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)

export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-wine-XXXXXX")
export WINEPREFIX
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
TESSVANE_BIN="$windows/tessvane.exe" TESSVANE_RUNNER=wine "$native/tests/e2e_tests"
