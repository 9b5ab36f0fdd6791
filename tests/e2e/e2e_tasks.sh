#!/bin/bash
# End-to-end tests of the scheduled tasks as a place, with the real 64-bit
# executables run by Wine's service manager: tasks made as Windows stores
# them (definition files, UTF-16LE with a byte order mark, dropped into
# C:\windows\system32\Tasks, which Wine's Task Scheduler takes as
# registered), the service turning listed ones off through the Task
# Scheduler, and the companion putting them back.
#
# Usage: e2e_tasks.sh BUILD_DIR   (holding gatewicksrv.exe, gatewick.exe and tests/svcctl.exe)
#
# Wine's Task Scheduler cannot turn a task off by put_Enabled: the service
# registers it again with Settings/Enabled false, and the store's file is
# what the checks read (Wine drops triggers and actions from what it writes
# back; the file says whether the task is enabled). Wine cannot say a
# task's security either: each definition here names its own, which the
# service registers it with (one that named none would be refused).
set -u
. "$(dirname "$0")/harness.sh" e2e_tasks e2e-tasks-prefix "${1:-}"

dir_win='C:\Program Files\Gatewick Test'
exe_win="$dir_win\\gatewicksrv.exe"
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick Test"
log="$dir_unix/gatewick.log"
gatewick_win="$dir_win\\gatewick.exe"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
machine_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
store="$WINEPREFIX/drive_c/windows/system32/tasks"  # as Wine names it on the host
updater='"C:\Program Files\Vendor\updater.exe" /logon'

reg_set() { w reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1; }
reg_lacks() { ! w reg query "$1" /v "$2" >/dev/null 2>&1; }
places() { w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d "$1" /f >/dev/null 2>&1; }
gw() {
  w "$gatewick_win" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | sed 's/\r$//')
  err=$(iconv -f CP932 -t UTF-8 <"$work/err" | sed 's/\r$//')
}
# The log's lines, decoded, without their time stamps.
log_tails() { [ -f "$log" ] && iconv -f CP932 -t UTF-8 "$log" | sed 's/\r$//' | cut -c 21-; }
log_has() { log_tails | grep -qxF "$1"; }

# task PATH TRIGGER COMMAND ARGUMENTS: a definition as Windows writes one
# (TRIGGER: logon, boot or daily), below the store.
task() {
  case "$2" in
    logon) trigger='<LogonTrigger><Enabled>true</Enabled></LogonTrigger>' ;;
    boot) trigger='<BootTrigger><Enabled>true</Enabled></BootTrigger>' ;;
    daily) trigger='<CalendarTrigger><StartBoundary>2024-01-01T03:00:00</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>' ;;
  esac
  file="$store/$(printf '%s' "${1#\\}" | tr '\\' '/')"
  mkdir -p "$(dirname "$file")"
  { printf '\xff\xfe'; printf '%s\r\n' \
      '<?xml version="1.0" encoding="UTF-16"?>' \
      '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">' \
      "  <RegistrationInfo><URI>$1</URI><SecurityDescriptor>D:(A;;FA;;;BA)(A;;FA;;;SY)</SecurityDescriptor></RegistrationInfo>" \
      "  <Triggers>$trigger</Triggers>" \
      '  <Principals><Principal id="Author"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>' \
      '  <Settings><Enabled>true</Enabled><StartWhenAvailable>true</StartWhenAvailable></Settings>' \
      "  <Actions Context=\"Author\"><Exec><Command>$3</Command><Arguments>$4</Arguments></Exec></Actions>" \
      '</Task>' | iconv -f UTF-8 -t UTF-16LE; } >"$file.new"
  mv "$file.new" "$file"
}
task_file() { printf '%s' "$store/$(printf '%s' "${1#\\}" | tr '\\' '/')"; }
# Whether the store's file of the task says it is turned off: as written
# here (UTF-16LE) or as Wine writes it back (UTF-8 with a mark, over the old
# bytes without truncating them).
turned_off() {
  _file=$(task_file "$1")
  LC_ALL=C grep -aq '<Enabled>false</Enabled>' "$_file" ||
    iconv -f UTF-16 -t UTF-8 <"$_file" 2>/dev/null | grep -q '<Enabled>false</Enabled>'
}
still_on() { ! turned_off "$1"; }
# Milliseconds until COMMAND holds (10 s at most: then "never").
ms_until() {
  _start=$(date +%s%N)
  _tries=0
  until "$@"; do
    _tries=$((_tries + 1))
    [ "$_tries" -gt 400 ] && { echo never; return; }
    sleep 0.025
  done
  echo $((($(date +%s%N) - _start) / 1000000))
}
within_a_second() {  # within_a_second WHAT MS
  if [ "$2" != never ] && [ "$2" -le 1000 ]; then ok "$1 ($2 ms)"; else bad "$1: took $2 ms"; fi
}

echo "== a fresh Wine prefix (code page 932)"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
mkdir -p "$dir_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$build/tests/svcctl.exe" "$dir_unix/"
w "$exe_win" install >/dev/null 2>&1 </dev/null || bad "install"
w reg add 'HKLM\Software\Policies' /f >/dev/null 2>&1

echo "== nothing happens while tasks are not covered"
# Long enough that only the watches make a scan come within the checks.
reg_set "$settings" tvark7gatewick_interval 600000
reg_set "$settings\\lrun" '\Updater' "$updater"
reg_set "$settings\\lrun" '\Again' "$updater"
reg_set "$settings\\lrun" '\OtherCommand' "$updater"
reg_set "$settings\\lrun" '\Daily' "$updater"
reg_set "$settings\\lrun" '\Microsoft\Windows\Listed' "$updater"
reg_set "$settings\\lrun" '\Audited' "$updater"
task '\Updater' logon 'C:\Program Files\Vendor\updater.exe' /logon
task '\OtherCommand' logon 'C:\Program Files\Vendor\updater.exe' /other
task '\Daily' daily 'C:\Program Files\Vendor\updater.exe' /logon
task '\Microsoft\Windows\Listed' logon 'C:\Program Files\Vendor\updater.exe' /logon
for name in Updater OtherCommand Daily; do cp "$store/$name" "$work/$name"; done
cp "$store/Microsoft/Windows/Listed" "$work/Listed"
w net start gatewicksrv >/dev/null 2>&1 || bad "net start"
reg_set "$settings\\lrun" Marker 'C:\marker.exe'
reg_set "$machine_run" Marker 'C:\marker.exe'
wait_until 10 reg_lacks "$machine_run" Marker || bad "no scan came"
cmp -s "$work/Updater" "$store/Updater" && ok "a listed task is left alone while tasks are not covered" ||
  bad "the task changed while not covered"

echo "== covered: a listed logon task is turned off, the rest stay"
places 'run\0tasks'
wait_until 10 turned_off '\Updater' && ok "the listed logon task turned off once tasks are covered" ||
  bad "the listed logon task is still enabled"
wait_until 5 log_has '\x5CUpdater(HKEY_LOCAL_MACHINE - tasks) - 無効化' && ok "logged 無効化" ||
  bad "no 無効化 line: $(log_tails | tr '\n' '|')"
w "$dir_win\\svcctl.exe" task '\Updater' >"$work/task" 2>&1
grep -q '^enabled=0' "$work/task" && ok "the Task Scheduler says it is disabled" || bad "the Task Scheduler: $(tr -d '\r' <"$work/task")"
grep -q '^exists=1' "$work/task" && ok "never deleted" || bad "the task is gone: $(tr -d '\r' <"$work/task")"
cmp -s "$work/OtherCommand" "$store/OtherCommand" && ok "one with another command line stays" || bad "OtherCommand changed"
cmp -s "$work/Daily" "$store/Daily" && ok "one with a daily trigger only stays" || bad "Daily changed"
cmp -s "$work/Listed" "$store/Microsoft/Windows/Listed" && ok "one under \\Microsoft\\Windows stays" || bad "the system's own changed"

echo "== within a second"
# Scans start at least a second apart (scan/scan_cycle.h), and Wine's Task
# Scheduler may write a store file again just after a scan (one more scan,
# finding nothing): each change comes two seconds after the last one, so
# that what is timed is the reaction.
sleep 2.1
task '\Again' logon 'C:\Program Files\Vendor\updater.exe' /logon
within_a_second "a listed task registered in the store turned off" "$(ms_until turned_off '\Again')"
sleep 2.1
cp "$work/Updater" "$store/Updater"
within_a_second "the task enabled again turned off again" "$(ms_until turned_off '\Updater')"

echo "== a user's own list never touches a task"
reg_set "$settings\\crun" '\Mine' "$updater"
task '\Mine' logon 'C:\Program Files\Vendor\updater.exe' /logon
cp "$store/Mine" "$work/Mine"
reg_set "$settings\\lrun" Marker2 'C:\marker.exe'
reg_set "$machine_run" Marker2 'C:\marker.exe'
wait_until 10 reg_lacks "$machine_run" Marker2 || bad "no scan came"
cmp -s "$work/Mine" "$store/Mine" && ok "the user's own crun naming a task changes nothing" || bad "Mine changed"

echo "== the companion"
gw entries /csv
echo "$out" | grep -qF 'HKEY_LOCAL_MACHINE - tasks (logon),\x5COtherCommand,"""C:\Program Files\Vendor\updater.exe"" /other"' &&
  ok "entries shows a task with its triggers' kinds and its command line" || bad "entries: $out $err ($code)"
echo "$out" | grep -qF '\Daily' && bad "entries shows a task with a daily trigger only" || ok "a daily task is no entry"
gw restore '\Updater' /machine /place tasks
check "restore exits 0" "0" "$code"
echo "$out" | grep -qF 'タスクを有効に戻し' && ok "restore says the task is enabled again" || bad "restore said: $out $err"
wait_until 5 still_on '\Updater' && ok "restore enables it" || bad "still turned off after restore"
w "$dir_win\\svcctl.exe" task '\Updater' >"$work/task" 2>&1
grep -q '^enabled=1' "$work/task" && ok "the Task Scheduler says it is enabled" || bad "after restore: $(tr -d '\r' <"$work/task")"
sleep 1.5
still_on '\Updater' && ok "and, no longer listed, it stays enabled" || bad "turned off again after restore"
sleep 2.1
task '\Blocked' boot 'C:\Tools\boot tool.exe' '--quiet'
gw block '\Blocked' /machine
check "block copies a task ($out $err)" "0" "$code"
listed=$(w reg query "$settings\\lrun" /v '\Blocked' 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
check "with its path and command line" '"C:\Tools\boot tool.exe" --quiet' "$listed"
# A list's change waits for the next scan; the task written again is one.
sleep 2.1
task '\Blocked' boot 'C:\Tools\boot tool.exe' '--quiet'
within_a_second "the boot task blocked turned off when written again" "$(ms_until turned_off '\Blocked')"

echo "== audit mode"
reg_set "$settings" tvark7gatewick_mode audit
task '\Audited' logon 'C:\Program Files\Vendor\updater.exe' /logon
cp "$store/Audited" "$work/Audited"
wait_until 5 log_has '\x5CAudited(HKEY_LOCAL_MACHINE - tasks) - 監査' && ok "audit mode says 監査" ||
  bad "no 監査 line: $(log_tails | tr '\n' '|')"
cmp -s "$work/Audited" "$store/Audited" && ok "audit mode turns nothing off" || bad "Audited changed"
reg_set "$settings" tvark7gatewick_mode enforce

echo "== a policy pattern"
w reg add 'HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick\lrun_patterns' /v '\MicrosoftEdgeUpdateTaskMachineUA{*}' \
  /t REG_SZ /d '*\MicrosoftEdgeUpdate.exe" /ua /installsource scheduler' /f >/dev/null 2>&1
task '\MicrosoftEdgeUpdateTaskMachineUA{0A1B2C3D-0000-4000-8000-000000000001}' logon \
  'C:\Program Files (x86)\Microsoft\EdgeUpdate\MicrosoftEdgeUpdate.exe' '/ua /installsource scheduler'
within_a_second "a task of the pattern's family turned off" \
  "$(ms_until turned_off '\MicrosoftEdgeUpdateTaskMachineUA{0A1B2C3D-0000-4000-8000-000000000001}')"
w net stop gatewicksrv >/dev/null 2>&1
