#!/bin/sh
# Reads the resources back out of a built gatewick.exe: a manifest that runs
# it as the user who starts it, its own version block; no DLL beside it.
# Usage: check_companion.sh EXE PE32|PE32+ OBJDUMP
set -u
exe="$1"
format="$2"
objdump="$3"
. "$(dirname "$0")/checks.sh"

manifest=$(wrestool -x --raw -t 24 -n 1 "$exe")
check "manifest runs it as the invoker" "$manifest" '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
check "manifest identity" "$manifest" 'name="gatewick" type="win32"'
strings=$(version_strings "$exe")
check "file version string" "$strings" "FileVersion||1, 0, 3, 0"
check "internal name" "$strings" "InternalName|gatewick|"
check "original file name" "$strings" "OriginalFilename|gatewick.exe"
check "description" "$strings" "スタートアップ監視一覧の管理ツール"
check_program "$exe" "$format" "$objdump"

echo "$failures failed"
[ "$failures" -eq 0 ]
