#!/bin/bash
# End to end under Wine: the rules for a fleet. Entries written with
# variables, expanded for each user's own profile; patterns in lists of
# their own; a pattern of only wildcards refused once; the companion's
# block /anyuser, block /pattern, list and list /reg; audit mode first.
#
# Usage: e2e_rules.sh BUILD_DIR   (holding gatewicksrv.exe and gatewick.exe)
set -u
. "$(dirname "$0")/harness.sh" e2e_rules e2e-rules-prefix "${1:-}"

dir_win='C:\Program Files\Gatewick Rules'
exe_win="$dir_win\\gatewicksrv.exe"
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick Rules"
log="$dir_unix/gatewick.log"
gatewick_win="$dir_win\\gatewick.exe"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
policy='HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick'
machine_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
machine_run32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
user_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
profiles='HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList'
shell_folders='Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
other='S-1-5-21-9-9-9-1001'     # a second loaded hive, its profile elsewhere
stranger='S-1-5-21-9-9-9-1002'  # a third, whose entry names the Wine user's folder

# gw ARGS...: runs the companion; sets code and out (UTF-8, CRs taken off).
gw() {
  w "$gatewick_win" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | sed 's/\r$//')
  err=$(iconv -f CP932 -t UTF-8 <"$work/err" | sed 's/\r$//')
}
reg_put() { w reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 || bad "reg add $1 /v $2 failed"; }
reg_has() { w reg query "$1" /v "$2" >/dev/null 2>&1; }
reg_lacks() { ! reg_has "$@"; }
reg_type() { w reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v n="$2" '$1 == n {print $2}'; }
log_tails() {
  [ -f "$log" ] && iconv -f CP932 -t UTF-8 "$log" | sed 's/\r$//' | cut -c21- | sort
}
log_count() { log_tails | grep -cxF "$1"; }

echo "== a fresh Wine prefix (code page 932)"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
[ -n "$sid" ] || bad "no user hive under HKEY_USERS"
local_appdata=$(w cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
case "$local_appdata" in
  [A-Za-z]:\\*) ok "the Wine user's local folder: $local_appdata" ;;
  *) bad "no %LOCALAPPDATA% for the Wine user: [$local_appdata]" ;;
esac
mkdir -p "$dir_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$dir_unix/"
w "$exe_win" install >/dev/null 2>&1 </dev/null
w reg add "$machine_run32" /f >/dev/null 2>&1
reg_put "$settings" tvark7gatewick_interval REG_SZ 1000

echo "== an entry with variables, for every user's own profile"
chat='"%LOCALAPPDATA%\Chat\Update.exe" --processStart Chat.exe'
reg_put "$policy\\crun" Chat REG_EXPAND_SZ "$chat"
reg_put "$user_run" Chat REG_SZ "\"$local_appdata\\Chat\\Update.exe\" --processStart Chat.exe"
for hive in "$other" "$stranger"; do
  reg_put "$profiles\\$hive" ProfileImagePath REG_EXPAND_SZ "C:\\Profiles\\$hive"
  reg_put "HKU\\$hive\\$shell_folders" 'Local AppData' REG_EXPAND_SZ '%USERPROFILE%\AppData\Local'
done
reg_put "HKU\\$other\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Chat REG_SZ \
  "\"C:\\Profiles\\$other\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe"
reg_put "HKU\\$stranger\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Chat REG_SZ \
  "\"$local_appdata\\Chat\\Update.exe\" --processStart Chat.exe"

echo "== a policy pattern for hashed names"
edge='"C:\Program Files (x86)\Microsoft\Edge\Application\msedge.exe" --no-startup-window --win-session-start'
reg_put "$policy\\lrun_patterns" 'MicrosoftEdgeAutoLaunch_*' REG_SZ '*\msedge.exe" --no-startup-window*'
reg_put "$machine_run" MicrosoftEdgeAutoLaunch_0123456789ABCDEF0123456789ABCDEF REG_SZ "$edge"
w reg add "$machine_run" /v MicrosoftEdgeAutoLaunch_FEDCBA9876543210FEDCBA9876543210 /t REG_SZ /d "$edge" /f /reg:32 >/dev/null 2>&1 ||
  bad "reg add in the 32-bit view failed"
reg_put "$machine_run" MicrosoftEdgeUpdate REG_SZ "$edge"

echo "== a pattern of only wildcards"
reg_put "$policy\\crun_patterns" '*' REG_SZ '*'
reg_put "$user_run" Keep REG_SZ 'C:\keep.exe'

w net start gatewicksrv >/dev/null 2>&1
check "net start succeeds" 0 $?
if wait_until 15 reg_lacks "$user_run" Chat; then ok "the Wine user's Chat goes"; else bad "the Wine user's Chat stayed"; fi
other_run="HKU\\$other\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
stranger_run="HKU\\$stranger\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
if wait_until 10 reg_lacks "$other_run" Chat; then ok "the second hive's Chat goes, by its own profile"; else bad "the second hive's Chat stayed"; fi
if reg_has "$stranger_run" Chat; then ok "a path of another user's profile stays"; else bad "the stranger's Chat was deleted"; fi
if wait_until 10 reg_lacks "$machine_run" MicrosoftEdgeAutoLaunch_0123456789ABCDEF0123456789ABCDEF; then
  ok "a hashed name goes from the 64-bit view"
else
  bad "the 64-bit hashed name stayed"
fi
if wait_until 10 eval '! w reg query "$machine_run" /v MicrosoftEdgeAutoLaunch_FEDCBA9876543210FEDCBA9876543210 /reg:32 >/dev/null 2>&1'; then
  ok "a hashed name goes from the 32-bit view"
else
  bad "the 32-bit hashed name stayed"
fi
if reg_has "$machine_run" MicrosoftEdgeUpdate; then ok "a name the pattern does not match stays"; else bad "MicrosoftEdgeUpdate was deleted"; fi
sleep 2.5  # more scans: the refusal is said once
if reg_has "$user_run" Keep; then ok "the pattern * = * deletes nothing"; else bad "Keep was deleted by * = *"; fi
check "the refused pattern is logged once" 1 "$(log_count "*(HKEY_LOCAL_MACHINE\\Software\\Policies\\Hollowfen\\Tvark7\\Gatewick\\crun_patterns) - パターン拒否")"
w reg delete "$policy\\crun_patterns" /f >/dev/null 2>&1

echo "== the companion"
reg_put "$user_run" Chatty REG_SZ "\"$local_appdata\\Chatty\\chatty.exe\" /background"
gw block Chatty /user /anyuser
check "block /anyuser exits 0" 0 "$code"
check "block /anyuser writes REG_EXPAND_SZ" REG_EXPAND_SZ "$(reg_type "$settings\\crun" Chatty)"
case "$out" in
  *'"%LOCALAPPDATA%\Chatty\chatty.exe" /background'*) ok "block /anyuser says what it wrote" ;;
  *) bad "block /anyuser said: [$out]" ;;
esac
if wait_until 10 reg_lacks "$user_run" Chatty; then ok "the entry written for every user deletes his"; else bad "Chatty stayed"; fi
gw block /pattern '*' /command '*' /user
check "block /pattern * = * is refused" 1 "$code"
gw block /pattern 'Tool*' /command '*\tool.exe' /user
check "block /pattern exits 0" 0 "$code"
gw list
case "$out" in
  *'pattern user  Tool* = *\tool.exe  matches nothing now'*) ok "list shows the pattern" ;;
  *) bad "list shows no pattern: [$out]" ;;
esac
case "$out" in
  *Chatty*'%LOCALAPPDATA%'*) ok "list shows the entry as written" ;;
  *) bad "list lacks the expandable entry: [$out]" ;;
esac
gw list /reg
check "list /reg exits 0" 0 "$code"
w reg delete "$settings\\crun_patterns" /f >/dev/null 2>&1
w reg delete "$settings\\crun" /f >/dev/null 2>&1
printf '%s\r\n' "$out" >"$dir_unix/policy.cmd"
w cmd /c "$dir_win\\policy.cmd" >/dev/null 2>&1
check "list /reg's lines write the pattern into the policy" REG_SZ "$(reg_type "$policy\\crun_patterns" 'Tool*')"
check "list /reg's lines write the expandable entry into the policy" REG_EXPAND_SZ "$(reg_type "$policy\\crun" Chatty)"
reg_put "$user_run" ToolBox REG_SZ 'C:\box\tool.exe'
reg_put "$user_run" Chatty REG_SZ "\"$local_appdata\\Chatty\\chatty.exe\" /background"
if wait_until 10 reg_lacks "$user_run" ToolBox; then ok "the policy's copy of the pattern deletes"; else bad "ToolBox stayed"; fi
if wait_until 10 reg_lacks "$user_run" Chatty; then ok "the policy's copy of the entry deletes"; else bad "Chatty stayed under the policy"; fi
reg_put "$settings\\crun" ToolBox REG_SZ 'C:\box\tool.exe'
gw restore ToolBox /user
check "restore of an entry the policy's pattern names is refused" 4 "$code"
case "$err" in
  *'pattern Tool* = *\tool.exe'*) ok "the refusal names the pattern" ;;
  *) bad "restore said: [$err]" ;;
esac
if reg_lacks "$user_run" ToolBox && reg_has "$settings\\crun" ToolBox; then
  ok "the refused restore changes nothing"
else
  bad "the refused restore changed the Run key or the list"
fi
w reg delete "$settings\\crun" /f >/dev/null 2>&1
reg_put "$machine_run" Chatty REG_SZ "\"$local_appdata\\Chatty\\chatty.exe\" /background"
gw block Chatty /machine /anyuser
check "block /machine /anyuser is refused as wrong usage" 1 "$code"
if reg_lacks "$settings\\lrun" Chatty; then ok "block /machine /anyuser writes nothing"; else bad "block /machine /anyuser wrote lrun"; fi
w reg delete "$machine_run" /v Chatty /f >/dev/null 2>&1

echo "== audit mode first"
reg_put "$policy" Mode REG_SZ audit
reg_put "$policy\\crun_patterns" 'Audited*' REG_SZ '*\audited.exe'
sleep 1.5
reg_put "$user_run" AuditedOne REG_SZ 'C:\audited.exe'
if wait_until 10 eval 'log_tails | grep -qxF "AuditedOne($sid - run) - 監査"'; then ok "audit mode logs 監査"; else bad "no 監査 line"; fi
if reg_has "$user_run" AuditedOne; then ok "audit mode deletes nothing"; else bad "AuditedOne was deleted in audit mode"; fi
gw entries
case "$out" in
  *audit*AuditedOne*'[pattern Audited* = *\audited.exe]'*) ok "entries names the pattern that decides the row" ;;
  *) bad "entries: [$out]" ;;
esac

echo "== Task Manager's own switch"
reg_put "$user_run" Paused REG_SZ 'C:\paused.exe'
w reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' /v Paused /t REG_BINARY \
  /d 030000000000000000000000 /f >/dev/null 2>&1 || bad "the switch could not be written"
gw entries
case "$out" in
  *Paused*'C:\paused.exe  [off in Task Manager]'*) ok "entries shows an entry off in Task Manager" ;;
  *) bad "entries shows no switch: [$out]" ;;
esac
reg_put "$settings\\crun" Paused REG_SZ 'C:\paused.exe'
gw list
case "$out" in
  *'off in Task Manager'*Paused*) ok "list shows an entry off in Task Manager" ;;
  *) bad "list shows no switch: [$out]" ;;
esac

w net stop gatewicksrv >/dev/null 2>&1

[ "$failed" -eq 0 ]
