#!/bin/bash
# End-to-end tests of the packaged apps' startup tasks: the real 64-bit
# executables under Wine's service manager, with package records, a
# manifest in the package root and task states made as Windows makes them
# (Wine keeps the user's classes data under HKU\<SID>\Software\Classes).
#
# Usage: e2e_packaged.sh BUILD_DIR   (holding gatewicksrv.exe and tests/svcctl.exe)
set -u
. "$(dirname "$0")/harness.sh" e2e_packaged e2e-packaged-prefix "${1:-}"

dir_win='C:\Program Files\Gatewick Test'
exe_win="$dir_win\\gatewicksrv.exe"
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick Test"
log="$dir_unix/gatewick.log"
gatewick_win="$dir_win\\gatewick.exe"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
user_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
full='MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe'
family='MSTeams_8wekyb3d8bbwe'
fake_full='Fake_1.0.0.0_x64__8wekyb3d8bbwe'
fake_family='Fake_8wekyb3d8bbwe'
package_win="C:\\Program Files\\WindowsApps\\$full"
package_unix="$WINEPREFIX/drive_c/Program Files/WindowsApps/$full"
command="\"$package_win\\ms-teams.exe\""

gw() {
  w "$gatewick_win" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | sed 's/\r$//')
  err=$(iconv -f CP932 -t UTF-8 <"$work/err" | sed 's/\r$//')
}
reg_set() { w reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1; }
reg_lacks() { ! w reg query "$1" /v "$2" >/dev/null 2>&1; }
log_tails() {
  [ -f "$log" ] && iconv -f CP932 -t UTF-8 "$log" |
    awk '{ if (sub(/\r$/, "")) print substr($0, 21); else print "<no CR LF>" $0 }' | sort
}
svc() { w "$dir_win\\svcctl.exe" "$@" 2>&1 | tr -d '\r'; }

manifest() {  # manifest NAME VERSION TASKS...: a package's AppxManifest.xml
  local name=$1 version=$2
  shift 2
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n'
  printf '<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"'
  printf ' xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10"'
  printf ' xmlns:desktop="http://schemas.microsoft.com/appx/manifest/desktop/windows10"'
  printf ' xmlns:rescap="http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities"'
  printf ' IgnorableNamespaces="uap desktop rescap">\r\n'
  printf '  <Identity Name="%s" Publisher="CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US" Version="%s" ProcessorArchitecture="x64"/>\r\n' "$name" "$version"
  printf '  <Properties><DisplayName>%s</DisplayName></Properties>\r\n' "$name"
  printf '  <Applications><Application Id="App" Executable="ms-teams.exe" EntryPoint="Windows.FullTrustApplication">'
  printf '<uap:VisualElements DisplayName="%s" Description="%s"/><Extensions>' "$name" "$name"
  for task in "$@"; do
    printf '<desktop:Extension Category="windows.startupTask"><desktop:StartupTask TaskId="%s" Enabled="true" DisplayName="%s"/></desktop:Extension>' "$task" "$task"
  done
  printf '</Extensions></Application></Applications>\r\n'
  printf '  <Capabilities><rescap:Capability Name="runFullTrust"/></Capabilities>\r\n</Package>\r\n'
}

echo "== a fresh Wine prefix (code page 932)"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
[ -n "$sid" ] || bad "no user hive under HKEY_USERS"
classes="HKU\\$sid\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel"
records="$classes\\Repository\\Packages"
states="$classes\\SystemAppData"
mkdir -p "$dir_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$build/tests/svcctl.exe" "$dir_unix/"

# state TASK [FAMILY]: the task's State as a number, "none" without its key,
# "no value" with a key and no State.
state() {
  local key="$states\\${2:-$family}\\$1"
  w reg query "$key" >/dev/null 2>&1 || { echo none; return; }
  local value
  value=$(w reg query "$key" /v State 2>/dev/null | tr -d '\r' | awk '$1 == "State" && $2 == "REG_DWORD" {print $3}')
  [ -n "$value" ] && echo $((value)) || echo "no value"
}
set_state() { w reg add "$states\\${3:-$family}\\$1" /v State /t REG_DWORD /d "$2" /f >/dev/null 2>&1; }
list_task() { reg_set "$settings\\crun" "$1" "$2"; }
# One scan at least since now: a marker in the Run key, listed, is deleted.
marker=0
scanned() {
  marker=$((marker + 1))
  reg_set "$settings\\crun" "Marker$marker" 'C:\marker.exe'
  reg_set "$user_run" "Marker$marker" 'C:\marker.exe'
  wait_until 10 reg_lacks "$user_run" "Marker$marker"
}

echo "== a package installed as Windows installs one"
mkdir -p "$package_unix"
manifest MSTeams 23285.3604.2469.4152 TeamsTfwStartupTask NoKey Already >"$package_unix/AppxManifest.xml"
w reg add "$records\\$full" /v PackageRootFolder /t REG_SZ /d "$package_win" /f >/dev/null 2>&1 || bad "could not write the record"
set_state TeamsTfwStartupTask 2
set_state Already 1
# A package record of the user's own, naming a folder of his with a manifest.
fake_unix="$WINEPREFIX/drive_c/users/Public/$fake_full"
mkdir -p "$fake_unix"
manifest Fake 1.0.0.0 FakeTask >"$fake_unix/AppxManifest.xml"
w reg add "$records\\$fake_full" /v PackageRootFolder /t REG_SZ /d "C:\\users\\Public\\$fake_full" /f >/dev/null 2>&1
set_state FakeTask 2 "$fake_family"
fake_command="\"C:\\users\\Public\\$fake_full\\ms-teams.exe\""

echo "== install and start"
w "$exe_win" install >/dev/null 2>&1 || bad "install failed"
reg_set "$settings" tvark7gatewick_interval 1000
list_task "$family!TeamsTfwStartupTask" "$command"
list_task "$family!NoKey" "$command"
list_task "$family!Already" "$command"
list_task "$fake_family!FakeTask" "$fake_command"
w net start gatewicksrv >/dev/null 2>&1
check "net start succeeds" 0 $?

echo "== nothing happens while packaged is not covered"
scanned || bad "no scan came"
scanned || bad "no second scan came"
check "the task that is on stays on" 2 "$(state TeamsTfwStartupTask)"
check "the task with no key gets none" none "$(state NoKey)"
check "nothing of the packaged tasks is logged" 0 "$(log_tails | grep -c ' - packaged)')"

echo "== gatewick entries, list and block, while the service is paused"
svc control gatewicksrv pause >/dev/null
svc wait gatewicksrv 7 10 >/dev/null
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0packaged' /f >/dev/null 2>&1
w reg delete "$settings\\crun" /v "$family!TeamsTfwStartupTask" /f >/dev/null 2>&1
gw block "$family!TeamsTfwStartupTask" /user
check "block copies a task that is on" 0 "$code"
check "with its command line" "$family!TeamsTfwStartupTask=$command" \
  "$(w "$dir_win\\svcctl.exe" values "$settings\\crun" 2>/dev/null | tr -d '\r' | grep "^$family!TeamsTfwStartupTask=")"
gw entries /csv
echo "$out" | grep -F "$sid - packaged,$family!TeamsTfwStartupTask," | grep -qF 'ms-teams.exe' &&
  ok "entries shows the task that is on with its command line" || bad "entries: $out"
echo "$out" | grep -F "$sid - packaged,$family!NoKey," | grep -q ',delete$' &&
  ok "and the one its manifest enables, to be turned off" || bad "entries lacks NoKey: $out"
check "a task off already is not among them" 0 "$(echo "$out" | grep -c "!Already,")"
check "nor one of a folder outside the package root" 0 "$(echo "$out" | grep -c 'FakeTask')"
gw list /csv
echo "$out" | grep -F "$family!TeamsTfwStartupTask" | grep -qF 'packaged (on): present' &&
  ok "list shows the task's state where it stands" || bad "list: $out"
svc control gatewicksrv continue >/dev/null

echo "== turned off at the interval"
turned_off() { [ "$(state TeamsTfwStartupTask)" = 1 ] && [ "$(state NoKey)" = 1 ]; }
wait_until 10 turned_off && ok "a task on (2) is turned off (1), and one with no key gets a key with 1" ||
  bad "states: $(state TeamsTfwStartupTask) $(state NoKey)"
scanned || bad "no scan came"
check "each logged 無効化 once, the others not at all" "$(printf '%s\n' \
  "$family!NoKey($sid - packaged) - 無効化" \
  "$family!TeamsTfwStartupTask($sid - packaged) - 無効化")" "$(log_tails | grep ' - packaged)')"
check "one off already is left alone" 1 "$(state Already)"
check "a record naming the user's own folder is never read" 2 "$(state FakeTask "$fake_family")"

echo "== restore"
gw restore "$family!TeamsTfwStartupTask" /user /place packaged
check "restore succeeds" 0 "$code"
check "and puts back 2" 2 "$(state TeamsTfwStartupTask)"
gw restore "$family!NoKey" /user /place packaged
check "restore of the task that had no key succeeds" 0 "$code"
check "and removes its key again" none "$(state NoKey)"
scanned || bad "no scan came"
check "restored tasks stay on: they are no longer listed" 2 "$(state TeamsTfwStartupTask)"

echo "== audit mode"
reg_set "$settings" tvark7gatewick_mode audit
list_task "$family!TeamsTfwStartupTask" "$command"
audited() { log_tails | grep -q "^$family!TeamsTfwStartupTask($sid - packaged) - 監査\$"; }
wait_until 10 audited && ok "audit mode says 監査" || bad "no audit line: $(log_tails | tail -n 3)"
check "and changes nothing" 2 "$(state TeamsTfwStartupTask)"
w reg delete "$settings" /v tvark7gatewick_mode /f >/dev/null 2>&1
wait_until 10 eval '[ "$(state TeamsTfwStartupTask)" = 1 ]' && ok "enforced again, it is turned off" ||
  bad "not turned off after audit mode"

echo "== stop"
svc control gatewicksrv stop >/dev/null
svc wait gatewicksrv 1 30 >/dev/null
w "$exe_win" uninstall >/dev/null 2>&1

[ "$failed" -eq 0 ]
