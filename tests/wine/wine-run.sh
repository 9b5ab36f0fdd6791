#!/bin/sh
# Runs a Windows program under wine64: the test emulator of the mingw64 build.
. "$(dirname "$0")/../../tools/wine.sh"
w "$@"
