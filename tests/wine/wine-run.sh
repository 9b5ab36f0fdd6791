#!/bin/sh
# Runs a Windows program under wine64 (the emulator of the mingw64 build).
# Wine takes its ANSI code page from the locale; LANG alone is not enough
# when the Linux locale is not installed, LC_ALL is. 932 is what the service
# is made for.
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG="${WINEDEBUG:--all}"
exec /usr/lib/wine/wine64 "$@"
