#!/bin/bash
# End-to-end tests of the Windows Installer package: the x64 package,
# installed with Wine's msiexec in a fresh prefix as a deployment tool would
# (quiet, INTERVAL given), upgraded in place by a newer package built here,
# refusing an older one, and removed; and the service's events, shown by
# Wine's event log trace channel.
#
# Usage: package.sh BUILD_DIR   (holding gatewicksrv.msi, both programs and tests/svcctl.exe)
set -u
. "$(dirname "$0")/harness.sh" "package e2e" package-prefix "${1:-}"

dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick"
pkg_unix="$WINEPREFIX/drive_c/pkg"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
machine_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\gatewicksrv'
svc() { w 'C:\pkg\svcctl.exe' "$@" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r'; }
state() { svc query gatewicksrv | sed -n 's/^state=\([0-9]*\).*/\1/p'; }
running() { [ "$(state)" = 4 ]; }
gone() { ! w 'C:\pkg\svcctl.exe' query gatewicksrv >/dev/null 2>&1; }
reg_has() { w reg query "$1" /v "$2" >/dev/null 2>&1; }
reg_lacks() { ! reg_has "$@"; }
# The strings the services reported to the event log, one a line, as the
# trace shows them: backslashes doubled, other characters beyond ASCII as
# \hhhh (their UTF-16 code).
reported() { sed -n 's/^[0-9a-f]*:trace:eventlog:ReportEventW L"\(.*\)"\r*$/\1/p' "$work/trace"; }
msiexec() { w msiexec "$@" >/dev/null 2>&1 </dev/null; }
# package VERSION DIR: a package of the programs in DIR (copied from the build).
package() {
  (cd "$2" && wixl -a x64 -D Arch=x64 -D Version="$1" -D BuildDir=. -o gatewicksrv.msi \
     "$source_dir/packaging/gatewicksrv.wxs" 2>/dev/null &&
     sh "$source_dir/packaging/add_checks.sh" gatewicksrv.msi gatewick.exe)
}

echo "== a fresh Wine prefix whose services report to the event log trace"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
# Services take their environment from the registry; the process that
# starts the service manager receives their traces.
w reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v WINEDEBUG /d '-all,+eventlog' /f >/dev/null 2>&1
"$WINESERVER" -k >/dev/null 2>&1; "$WINESERVER" -w
"$WINESERVER" -p >/dev/null 2>&1 </dev/null
w cmd /c ver >/dev/null 2>"$work/trace" </dev/null
mkdir -p "$pkg_unix"
cp "$build/gatewicksrv.msi" "$build/tests/svcctl.exe" "$pkg_unix/"

echo "== install, as a deployment tool does"
msiexec /i 'C:\pkg\gatewicksrv.msi' /qn INTERVAL=1000
check "msiexec /i /qn exits 0" 0 $?
if wait_until 20 running; then ok "the service runs"; else bad "the service does not run (state $(state))"; fi
[ -f "$dir_unix/gatewicksrv.exe" ] && [ -f "$dir_unix/gatewick.exe" ] && ok "both programs in Program Files\\Gatewick" ||
  bad "programs missing"
cmp -s "$build/gatewicksrv.exe" "$dir_unix/gatewicksrv.exe" && ok "the service's executable as built" || bad "another executable"
named() { svc config gatewicksrv | grep -q '^display=スタートアップレジストリ監視／削除サービス$'; }
wait_until 10 named || true
svc config gatewicksrv >"$work/config"
# As install registers it, the image path quoted whoever registered it.
check_registration "$work/config" 'C:\Program Files\Gatewick\gatewicksrv.exe'
check "the event source names the executable" 'C:\Program Files\Gatewick\gatewicksrv.exe' \
  "$(w reg query "$source_key" /v EventMessageFile 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p')"
check "and its event types" 0x7 "$(w reg query "$source_key" /v TypesSupported 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"
check "INTERVAL is the service's interval" 0x3e8 \
  "$(w reg query "$settings" /v tvark7gatewick_interval 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"

echo "== the installed service at work, and its events"
w reg add 'HKLM\Software\Policies' /f >/dev/null 2>&1
w reg add "$settings\\lrun" /v Updater /d 'C:\Tools\upd.exe' /f >/dev/null 2>&1
w reg add "$machine_run" /v Updater /d 'C:\Tools\upd.exe' /f >/dev/null 2>&1
if wait_until 10 reg_lacks "$machine_run" Updater; then ok "a listed entry is deleted"; else bad "Updater stayed"; fi
# The line follows the deletion by a moment.
updater_logged() { grep -qa 'Updater(HKEY_LOCAL_MACHINE - run)' "$dir_unix/gatewick.log" 2>/dev/null; }
wait_until 5 updater_logged && ok "and logged beside the executable" || bad "no log line"
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
event_seen() { reported | tr '\n' '|' | grep -qF "Updater|C:\\\\Tools\\\\upd.exe|HKEY_LOCAL_MACHINE - run|$sid|"; }
if wait_until 10 event_seen; then ok "the deletion is an event: name, command line, Run key, requester"; else bad "no event for Updater: $(reported | tr '\n' '|')"; fi
version=$(sed -n 's/^project(gatewicksrv VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
check "the start is an event, with the version" "$version" "$(reported | grep -m1 -x "$version")"
# Names beyond code page 932, written with the Unicode calls.
{
  printf '\xff\xfe'
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\lrun]\r\n"Jos\xc3\xa9 \xed\x95\x9c"="C:\\\\Users\\\\Jos\xc3\xa9\\\\a.exe"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"Jos\xc3\xa9 \xed\x95\x9c"="C:\\\\Users\\\\Jos\xc3\xa9\\\\a.exe"\r\n' |
    iconv -f UTF-8 -t UTF-16LE
} >"$pkg_unix/unicode.reg"
w reg import 'C:\pkg\unicode.reg' >/dev/null 2>&1
unicode_seen() { reported | grep -qxF 'Jos\00e9 \d55c'; }
if wait_until 10 unicode_seen; then ok "events carry the exact Unicode name"; else bad "no exact Unicode name in the events: $(reported | tail -n 5 | tr '\n' '|')"; fi
check "and the exact Unicode command line" 'C:\\Users\\Jos\00e9\\a.exe' "$(reported | grep -m1 -F 'C:\\Users\\Jos')"
# A program that writes its entry back in a loop: deleted once a second,
# one event a window (the interval, ten seconds here).
w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 10000 /f >/dev/null 2>&1
w reg add "$settings\\lrun" /v Looper /d 'C:\looper.exe' /f >/dev/null 2>&1
writes=$(svc rewrite 'Software\Microsoft\Windows\CurrentVersion\Run' Looper 'C:\looper.exe' 5)
wait_until 10 reg_lacks "$machine_run" Looper || bad "Looper stayed after the loop"
w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 1000 /f >/dev/null 2>&1
deletions=$(grep -ac '^.\{20\}Looper(' "$dir_unix/gatewick.log")
events=$(reported | grep -cx Looper)
[ "$deletions" -ge 3 ] && ok "the log keeps every deletion ($deletions of $writes writes)" || bad "$deletions deletions logged"
[ "$events" -le 2 ] && ok "a burst is no flood: $events events for $deletions deletions" ||
  bad "$events events for $deletions deletions"

echo "== what appears without a list naming it"
# One event for a new entry, none for it written again, one more when its
# command line changes (the event window is the interval, a second here).
w reg add "$machine_run" /v Newcomer /d 'C:\newcomer.exe' /f >/dev/null 2>&1
newcomer_events() { reported | grep -cx Newcomer; }
appeared_once() { [ "$(newcomer_events)" -ge 1 ]; }
wait_until 10 appeared_once && ok "an unlisted entry that appears is an event" || bad "no event for Newcomer"
w reg add "$machine_run" /v Newcomer /d 'C:\newcomer.exe' /f >/dev/null 2>&1
w reg add "$machine_run" /v Newcomer /d 'C:\newcomer.exe /v2' /f >/dev/null 2>&1
appeared_twice() { [ "$(newcomer_events)" -ge 2 ]; }
wait_until 10 appeared_twice && ok "its change is one more" || bad "no event for the change"
# Later scans (a marker deleted) bring no more.
w reg add "$settings\\lrun" /v AppearMarker /d 'C:\marker.exe' /f >/dev/null 2>&1
w reg add "$machine_run" /v AppearMarker /d 'C:\marker.exe' /f >/dev/null 2>&1
wait_until 10 reg_lacks "$machine_run" AppearMarker || bad "no scan came"
check "one event an appearance or change" 2 "$(newcomer_events)"
check "a listed entry: its deletion's event only" 1 "$(reported | grep -cx AppearMarker)"
w reg delete "$machine_run" /v Newcomer /f >/dev/null 2>&1

echo "== events tell every deletion, once"
# A window of a minute (the interval): changes still bring a scan at once.
w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 60000 /f >/dev/null 2>&1
named_events() { reported | grep -cix "$1"; }
at_least() { [ "$(named_events "$1")" -ge "$2" ]; }
# A listed entry of its own: its line shows that a scan came.
rescan() {
  w reg add "$settings\\lrun" /v "Rescan$1" /d 'C:\rescan.exe' /f >/dev/null 2>&1
  w reg add "$machine_run" /v "Rescan$1" /d 'C:\rescan.exe' /f >/dev/null 2>&1
  rescan_name="Rescan$1"
  wait_until 10 rescanned || bad "no scan came ($rescan_name)"
}
rescanned() { grep -qa "^.\{20\}$rescan_name(" "$dir_unix/gatewick.log"; }
# An appearance, then its deletion: each has its event.
w reg add "$machine_run" /v Appeared /d 'C:\appeared.exe' /f >/dev/null 2>&1
wait_until 10 at_least Appeared 1 || bad "no event for Appeared"
w reg add "$settings\\lrun" /v Appeared /d 'C:\appeared.exe' /f >/dev/null 2>&1
rescan 1
wait_until 10 reg_lacks "$machine_run" Appeared || bad "Appeared stayed"
wait_until 5 at_least Appeared 2 && ok "a deletion after its appearance has its event" ||
  bad "$(named_events Appeared) events for an appearance and its deletion"
# A decoy of the same name with another command line silences nothing.
w reg add "$settings\\lrun" /v Evil /d 'C:\decoy.exe' /f >/dev/null 2>&1
w reg add "$machine_run" /v Evil /d 'C:\evil.exe' /f >/dev/null 2>&1
wait_until 10 at_least Evil 1 && ok "a decoy by name does not silence an appearance" || bad "no event for Evil"
reg_has "$machine_run" Evil && ok "and the entry stays" || bad "Evil was deleted"
# An audit, then the deletion under enforce: each has its event. Two lists
# naming one entry in different letter case make one line and one event.
policy_lists='HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick'
w reg add "$settings" /v tvark7gatewick_mode /d audit /f >/dev/null 2>&1
w reg add "$settings\\lrun" /v AuDup /d 'C:\audup.exe' /f >/dev/null 2>&1
w reg add "$policy_lists\\lrun" /v AUDUP /d 'C:\audup.exe' /f >/dev/null 2>&1
w reg add "$machine_run" /v AuDup /d 'C:\audup.exe' /f >/dev/null 2>&1
audit_line() { grep -qai '^.\{20\}AuDup(HKEY_LOCAL_MACHINE - run)' "$dir_unix/gatewick.log"; }
wait_until 10 audit_line || bad "no audit line for AuDup"
rescan 2
check "two lists in two letter cases: one line" 1 "$(grep -aic '^.\{20\}AuDup(' "$dir_unix/gatewick.log")"
check "and one event" 1 "$(named_events AuDup)"
w reg add "$settings" /v tvark7gatewick_mode /d enforce /f >/dev/null 2>&1
wait_until 10 reg_lacks "$machine_run" AuDup || bad "AuDup stayed under enforce"
wait_until 5 at_least AuDup 2 && ok "a deletion after its audit has its event" ||
  bad "$(named_events AuDup) events for an audit and its deletion"
w reg delete "$policy_lists" /f >/dev/null 2>&1
w reg delete "$machine_run" /v Evil /f >/dev/null 2>&1
w reg delete "$settings\\lrun" /v Evil /f >/dev/null 2>&1
w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 1000 /f >/dev/null 2>&1

echo "== an administrator's settings of the service"
# As sc config, sc description, sc failure and sc privs leave them (the last
# two as values of the service's key: Wine's manager keeps them no other way).
service_key='HKLM\System\CurrentControlSet\Services\gatewicksrv'
svc setconfig gatewicksrv 3 'Gatewick (fleet)' >/dev/null
svc describe gatewicksrv 'Fleet start-up guard' >/dev/null
w reg add "$service_key" /v FailureActions /t REG_BINARY /d 805101000000000000000000030000001400000001000000e803000001000000e803000000000000e8030000 /f >/dev/null 2>&1
w reg add "$service_key" /v RequiredPrivileges /t REG_MULTI_SZ /d 'SeChangeNotifyPrivilege' /f >/dev/null 2>&1
admin_settings() {
  svc config gatewicksrv >"$work/config"
  check "$1: the start type" "start=3" "$(grep '^start=' "$work/config")"
  check "$1: the display name" "display=Gatewick (fleet)" "$(grep '^display=' "$work/config")"
  check "$1: the description" "description=Fleet start-up guard" "$(grep '^description=' "$work/config")"
  check "$1: the recovery actions" 805101000000000000000000030000001400000001000000e803000001000000e803000000000000e8030000 \
    "$(w reg query "$service_key" /v FailureActions 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_BINARY *//p' | tr 'A-F' 'a-f')"
  check "$1: the privileges" SeChangeNotifyPrivilege \
    "$(w reg query "$service_key" /v RequiredPrivileges 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_MULTI_SZ *//p')"
}
admin_settings "set"

echo "== upgrade in place with a newer package"
# A file the service keeps in its quarantine, like the log, is the
# administrators' record: no upgrade or removal may take it.
mkdir -p "$dir_unix/quarantine"
printf 'kept bytes' >"$dir_unix/quarantine/0000000000000000-00000001.data"
mkdir -p "$work/new" "$work/old"
for dir in new old; do cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$work/$dir/"; done
printf 'the newer build' >>"$work/new/gatewicksrv.exe"  # the same program, another file
package 9.0.0.0 "$work/new" || bad "could not build the newer package"
package 0.9.0.0 "$work/old" || bad "could not build the older package"
cp "$work/new/gatewicksrv.msi" "$pkg_unix/new.msi"
cp "$work/old/gatewicksrv.msi" "$pkg_unix/old.msi"
starts_before=$(reported | grep -cx "$version")
msiexec /i 'C:\pkg\new.msi' /qn
check "the newer package installs (exit 0)" 0 $?
if wait_until 20 running; then ok "the service runs again"; else bad "not running after the upgrade (state $(state))"; fi
cmp -s "$work/new/gatewicksrv.exe" "$dir_unix/gatewicksrv.exe" && ok "the newer executable replaced the old one" ||
  bad "the old executable stays"
restarted() { [ "$(reported | grep -cx "$version")" -ge $((starts_before + 2)) ]; }
if wait_until 10 restarted; then ok "stopped and started again (two more events)"; else bad "no stop and start seen"; fi
reg_has "$settings\\lrun" Updater && ok "the user's lists survive the upgrade" || bad "lists lost"
admin_settings "after the upgrade"
check "the interval survives" 0x3e8 "$(w reg query "$settings" /v tvark7gatewick_interval 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"
grep -qa 'Updater(HKEY_LOCAL_MACHINE - run)' "$dir_unix/gatewick.log" && ok "the log survives" || bad "log lost"
check "the quarantine survives" "kept bytes" "$(cat "$dir_unix/quarantine/0000000000000000-00000001.data" 2>/dev/null)"
w reg add "$machine_run" /v Updater /d 'C:\Tools\upd.exe' /f >/dev/null 2>&1
if wait_until 10 reg_lacks "$machine_run" Updater; then ok "the upgraded service deletes"; else bad "Updater stayed after the upgrade"; fi

echo "== an older package refuses to downgrade"
msiexec /i 'C:\pkg\old.msi' 
code=$?
[ "$code" -ne 0 ] && ok "msiexec refuses (exit $code)" || bad "the older package installed"
cmp -s "$work/new/gatewicksrv.exe" "$dir_unix/gatewicksrv.exe" && ok "the newer executable stays" || bad "downgraded"
running && ok "the service still runs" || bad "the service stopped"

echo "== an upgrade with a wrong INTERVAL changes nothing"
mkdir -p "$work/newer"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$work/newer/"
printf 'the newest build' >>"$work/newer/gatewicksrv.exe"
package 10.0.0.0 "$work/newer" || bad "could not build the newest package"
cp "$work/newer/gatewicksrv.msi" "$pkg_unix/newer.msi"
for interval in 30s 86400001; do
  msiexec /i 'C:\pkg\newer.msi' /qn INTERVAL=$interval
  code=$?
  [ "$code" -ne 0 ] && ok "INTERVAL=$interval is refused (exit $code)" || bad "INTERVAL=$interval installed"
  cmp -s "$work/new/gatewicksrv.exe" "$dir_unix/gatewicksrv.exe" && ok "the installed executable stays" ||
    bad "the executable changed"
  running && ok "the service still runs" || bad "the service does not run (state $(state))"
done
check "the interval is untouched" 0x3e8 "$(w reg query "$settings" /v tvark7gatewick_interval 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"
msiexec /i 'C:\pkg\newer.msi' /qn INTERVAL=2000
check "a right INTERVAL upgrades (exit 0)" 0 $?
cmp -s "$work/newer/gatewicksrv.exe" "$dir_unix/gatewicksrv.exe" && ok "the newest executable is installed" ||
  bad "the newest executable is not installed"
check "and sets the interval" 0x7d0 "$(w reg query "$settings" /v tvark7gatewick_interval 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')"
if wait_until 20 running; then ok "the service runs"; else bad "not running after the upgrade (state $(state))"; fi
admin_settings "after a second upgrade"

echo "== a repair keeps them too"
msiexec /i 'C:\pkg\newer.msi' /qn REINSTALL=ALL REINSTALLMODE=amus
check "the repair exits 0" 0 $?
if wait_until 20 running; then ok "the service runs after the repair"; else bad "not running after the repair (state $(state))"; fi
admin_settings "after the repair"

echo "== remove"
msiexec /x 'C:\pkg\newer.msi' /qn
check "msiexec /x exits 0" 0 $?
if wait_until 20 gone; then ok "the service is gone"; else bad "the service stays"; fi
[ ! -e "$dir_unix/gatewicksrv.exe" ] && [ ! -e "$dir_unix/gatewick.exe" ] && ok "the programs are gone" || bad "programs stay"
[ -s "$dir_unix/gatewick.log" ] && ok "the log stays" || bad "the log went"
check "the quarantine stays" "kept bytes" "$(cat "$dir_unix/quarantine/0000000000000000-00000001.data" 2>/dev/null)"
reg_has "$settings\\lrun" Updater && ok "the lists stay" || bad "the lists went"
reg_has "$settings" tvark7gatewick_interval && ok "the settings stay" || bad "the settings went"
w reg query "$source_key" >/dev/null 2>&1 && bad "the event source stays registered" || ok "the event source is unregistered"

[ "$failed" -eq 0 ]
