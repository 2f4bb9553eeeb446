#!/usr/bin/env bash
# Runs the end-to-end suites against tessvane.exe and tessvane-unglue.exe
# under Wine.
#   tests/run-under-wine.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
# The native build provides the test program; the Windows build the tool.
# A fresh 32-bit prefix is made for the run, with one wineserver kept
# running for the whole suite, and removed afterwards.
set -euo pipefail
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)

# Names that are not ASCII pass between the two sides in UTF-8.
export LC_ALL=C.UTF-8
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-wine-XXXXXX")
export WINEPREFIX
# As root, a prefix of the unprivileged user's own too, for the runs made as
# that user: Wine takes no prefix that another user owns.
unprivileged_home=
as_unprivileged() {
    setpriv --reuid 65534 --regid 65534 --clear-groups -- \
        env HOME="$unprivileged_home" WINEPREFIX="$unprivileged_home/prefix" "$@"
}
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$unprivileged_home" ]; then
        as_unprivileged wineserver -k >/dev/null 2>&1 || true
        rm -rf "$unprivileged_home"
    fi
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p >/dev/null 2>&1 </dev/null
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    unprivileged_home=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-wine-unprivileged-XXXXXX")
    chown 65534:65534 "$unprivileged_home"
    chmod 0755 "$unprivileged_home"
    as_unprivileged wineboot -i >/dev/null 2>&1
    as_unprivileged wineserver -w
    as_unprivileged wineserver -p >/dev/null 2>&1 </dev/null
    export TESSVANE_WINE_UNPRIVILEGED_HOME="$unprivileged_home"
fi
export TESSVANE_BIN="$windows/tessvane.exe" TESSVANE_UNGLUE_BIN="$windows/tessvane-unglue.exe" TESSVANE_RUNNER=wine
export TESSVANE_HOLD_OPEN_BIN="$windows/hold_open.exe" TESSVANE_HELD_FOLDERS_BIN="$windows/held_folders.exe"
"$native/tests/e2e_tests"
"$native/tests/unglue_tests"
