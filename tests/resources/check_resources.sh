#!/bin/sh
# Reads the resources back out of a built gatewicksrv.exe: the manifest, the
# version block and the icon; and checks that it needs no DLL beside it.
# Usage: check_resources.sh EXE PE32|PE32+ OBJDUMP
set -u
exe="$1"
format="$2"
objdump="$3"
. "$(dirname "$0")/checks.sh"

manifest=$(wrestool -x --raw -t 24 -n 1 "$exe")
check "manifest asks for administrators" "$manifest" '<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>'
check "manifest identity" "$manifest" '<assemblyIdentity version="1.0.0.0" processorArchitecture="*" name="gatewicksrv" type="win32"/>'
check "manifest description" "$manifest" '<description>アプリケーションの説明</description>'
check "common controls 6" "$manifest" 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'

fixed=$(wrestool -x --raw -t 16 "$exe" | od -An -v -tx1 | tr -d '\n' | tr -s ' ')
# Signature, structure version, file version 1.0.3.0, product version 1.0.3.0.
check "fixed file and product version 1.0.3.0" "$fixed" "bd 04 ef fe 00 00 01 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00 03 00"
# Flags mask, flags (special build), OS (NT, 32-bit Windows), type (application).
check "special build, application for 32-bit Windows" "$fixed" "3f 00 00 00 20 00 00 00 04 00 04 00 01 00 00 00"
check "translation Japanese, Unicode" "$fixed" "11 04 b0 04"
strings=$(version_strings "$exe")
check "string table 041104b0" "$strings" "041104b0"
check "file version string" "$strings" "FileVersion||1, 0, 3, 0"
check "product version string" "$strings" "ProductVersion|1, 0, 3, 0"
check "internal name" "$strings" "InternalName|gatewicksrv"
check "product name" "$strings" "ProductName||gatewicksrv"
check "original file name" "$strings" "OriginalFilename|gatewicksrv.exe"
check "special build" "$strings" "SpecialBuild|Test"

group=$(wrestool -x --raw -t 14 "$exe" | od -An -v -tx1 | tr -d '\n' | tr -s ' ')
# One entry: 32 x 32, 16 colours, 1 plane, 4 bits.
check "one 32x32 icon of 16 colours" "$group" "00 00 01 00 01 00 20 20 10 00 01 00 04 00"

check_program "$exe" "$format" "$objdump"

echo "$failures failed"
[ "$failures" -eq 0 ]
