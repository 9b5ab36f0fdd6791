#!/bin/sh
# Reads the resources back out of a built gatewick.exe: a manifest that runs
# it as the user who starts it, its own version block; no DLL beside it.
# Usage: check_companion.sh EXE PE32|PE32+ OBJDUMP
set -u
exe="$1"
format="$2"
objdump="$3"
failures=0
check() {  # check WHAT HAYSTACK NEEDLE
  if printf '%s' "$2" | grep -aqF -- "$3"; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected to find [$3]"
    failures=$((failures + 1))
  fi
}

manifest=$(wrestool -x --raw -t 24 -n 1 "$exe")
check "manifest runs it as the invoker" "$manifest" '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
check "manifest identity" "$manifest" 'name="gatewick" type="win32"'
strings=$(wrestool -x --raw -t 16 "$exe" | iconv -f UTF-16LE -t UTF-8 -c | tr '\000' '|')
check "file version string" "$strings" "FileVersion||1, 0, 3, 0"
check "internal name" "$strings" "InternalName|gatewick|"
check "original file name" "$strings" "OriginalFilename|gatewick.exe"
check "description" "$strings" "スタートアップ監視一覧の管理ツール"
headers=$("$objdump" -p "$exe")
check "$format executable" "$headers" "($format)"
check "console program" "$headers" "(Windows CUI)"
dlls=$(printf '%s\n' "$headers" | sed -n 's/.*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u | tr '\n' ' ')
case "$dlls" in
  *LIBSTDC*|*LIBGCC*|*WINPTHREAD*)
    echo "FAILED: needs a MinGW runtime DLL: $dlls"; failures=$((failures + 1)) ;;
  *) echo "ok: imports only system DLLs: $dlls" ;;
esac
echo "$failures failed"
[ "$failures" -eq 0 ]
