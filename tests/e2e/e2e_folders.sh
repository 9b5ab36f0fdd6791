#!/bin/bash
# End-to-end tests of the Startup folders under Wine, with the real 64-bit
# executables in a fresh prefix: shortcuts whose targets lie under
# %ProgramFiles% and %LOCALAPPDATA%, blocked with the companion and moved by
# the service (the companion's `block` and the sweep read a shortcut's
# command line by one function); a listed file held open so that it cannot
# be deleted leaves no quarantine item and one refusal line over ten scans,
# while a file quarantined earlier keeps its copy.
#
# Usage: e2e_folders.sh BUILD_DIR   (holding gatewicksrv.exe, gatewick.exe and tests/svcctl.exe)
set -u
. "$(dirname "$0")/harness.sh" e2e_folders e2e-folders-prefix "${1:-}"

dir_win='C:\Program Files\Gatewick Test'
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick Test"
log="$dir_unix/gatewick.log"
svcctl="$dir_win\\svcctl.exe"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
user_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
common_win='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp'
common_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp"

gw() {
  w "$dir_win\\gatewick.exe" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | sed 's/\r$//')
}
reg_set() { w reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1; }
reg_lacks() { ! w reg query "$1" /v "$2" >/dev/null 2>&1; }
# The log's lines, decoded, without their 20-byte time stamps.
log_tails() { [ -f "$log" ] && iconv -f CP932 -t UTF-8 "$log" | sed 's/\r$//' | cut -c21-; }
log_count() { log_tails | grep -cxF "$1"; }
# A list entry's command line, as the companion wrote it.
listed() { w reg query "$settings\\$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"; }
quarantined() { ls "$dir_unix/quarantine" 2>/dev/null | sort | tr '\n' ' '; }

echo "== a fresh Wine prefix"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
[ -n "$sid" ] || bad "no user hive under HKEY_USERS"
mkdir -p "$dir_unix" "$common_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$build/tests/svcctl.exe" "$dir_unix/"
own_unix=$(find "$WINEPREFIX/drive_c/users" -ipath '*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup' -type d | head -n 1)
[ -n "$own_unix" ] || bad "no Startup folder in the user's profile"
local_unix=$(find "$WINEPREFIX/drive_c/users" -ipath '*/AppData/Local' -type d | head -n 1)
[ -n "$local_unix" ] || bad "no local application data folder in the user's profile"
user_name=$(basename "$(dirname "$(dirname "$local_unix")")")
own_win="C:\\users\\$user_name\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"

w "$dir_win\\gatewicksrv.exe" install >/dev/null 2>&1 </dev/null
check "install exits 0" 0 $?
reg_set "$settings" tvark7gatewick_interval 1000
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0startup' /f >/dev/null 2>&1
w net start gatewicksrv >/dev/null 2>&1
check "net start succeeds" 0 $?

echo "== shortcuts to targets under %ProgramFiles% and %LOCALAPPDATA%"
program_win='C:\Program Files\Vendor Tools\tool.exe'
local_win="C:\\users\\$user_name\\AppData\\Local\\Vendor\\app.exe"
mkdir -p "$WINEPREFIX/drive_c/Program Files/Vendor Tools" "$local_unix/Vendor"
: >"$WINEPREFIX/drive_c/Program Files/Vendor Tools/tool.exe"
: >"$local_unix/Vendor/app.exe"
w "$svcctl" shortcut "$common_win\\Tools.lnk" "$program_win" '/tray' || bad "svcctl shortcut Tools.lnk"
w "$svcctl" shortcut "$own_win\\App.lnk" "$local_win" '' || bad "svcctl shortcut App.lnk"
gw block Tools.lnk /machine
check "block takes the common folder's shortcut" 0 "$code"
check "its command line is the 64-bit Program Files' target" "\"$program_win\" /tray" "$(listed lrun Tools.lnk)"
gw block App.lnk /user
check "block takes the user's own shortcut" 0 "$code"
check "its command line is his local application data's target" "$local_win" "$(listed crun App.lnk)"
moved() { [ ! -e "$1/$2" ] && [ "$(log_count "$2($3 - startup) - 削除")" == 1 ]; }
wait_until 15 moved "$common_unix" Tools.lnk HKEY_LOCAL_MACHINE && ok "the service moves Tools.lnk" ||
  bad "Tools.lnk stayed: $(log_tails | tr '\n' '|')"
wait_until 15 moved "$own_unix" App.lnk "$sid" && ok "the service moves App.lnk" ||
  bad "App.lnk stayed: $(log_tails | tr '\n' '|')"

echo "== a listed file held open stays a refusal, never a copy"
printf '@echo earlier\r\n' >"$own_unix/Earlier.bat"
cp "$own_unix/Earlier.bat" "$work/Earlier.bat"
gw block Earlier.bat /user
check "block takes Earlier.bat" 0 "$code"
wait_until 15 moved "$own_unix" Earlier.bat "$sid" && ok "Earlier.bat is moved" || bad "Earlier.bat stayed"
before=$(quarantined)
earlier_data=$(cd "$dir_unix/quarantine" && for f in *.data; do cmp -s "$f" "$work/Earlier.bat" && echo "$f"; done)
[ -n "$earlier_data" ] && ok "Earlier.bat's copy is in the quarantine" || bad "no copy of Earlier.bat in the quarantine"

printf '@echo held\r\n' >"$own_unix/Held.bat"
own_held_win="$own_win\\Held.bat"
release_unix="$work/release"
w "$svcctl" holdopen "$own_held_win" "Z:${release_unix//\//\\}" >"$work/holding" 2>&1 &
holder=$!
wait_until 15 grep -q holding "$work/holding" || bad "the holder never held Held.bat: $(cat "$work/holding")"
gw block Held.bat /user
check "block takes the held file" 0 "$code"
# Ten scans, each seen by a marker entry of the Run key deleted.
scans=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  reg_set "$user_run" ScanMarker 'C:\marker.exe'
  reg_set "$settings\\crun" ScanMarker 'C:\marker.exe'
  wait_until 15 reg_lacks "$user_run" ScanMarker && scans=$((scans + 1))
done
check "ten scans came" 10 "$scans"
[ -e "$own_unix/Held.bat" ] && ok "the held file stays" || bad "Held.bat went while held"
check "one refusal line over ten scans" 1 "$(log_count "Held.bat($sid - startup) - 削除失敗")"
check "no quarantine item for it" "$before" "$(quarantined)"
cmp -s "$dir_unix/quarantine/$earlier_data" "$work/Earlier.bat" && ok "the earlier file keeps its copy" ||
  bad "Earlier.bat's copy changed or went"
touch "$release_unix"
wait "$holder"
check "the holder let go" 0 $?
wait_until 15 moved "$own_unix" Held.bat "$sid" && ok "once let go it is moved" ||
  bad "Held.bat stayed after it was let go: $(log_tails | tr '\n' '|')"

w net stop gatewicksrv >/dev/null 2>&1
w "$dir_win\\gatewicksrv.exe" uninstall >/dev/null 2>&1 </dev/null

[ "$failed" -eq 0 ]
