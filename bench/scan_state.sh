#!/bin/bash
# Benchmark, not a test: what the state a long run leaves behind costs each
# scan. Under Wine, at an interval of 0 (one scan a second), the CPU time of
# the service and of the Wine server over 30 s with nothing to delete, in a
# fresh prefix and with each kind of state a long run can leave:
#   fresh      nothing but the service's settings;
#   hives      six more hives under HKEY_USERS (two Microsoft Entra ID
#              users and two local ones, each with settings, a list of 10
#              and 10 values in his Run key, and two classes hives);
#   big-place  20,000 values that no list names in the machine-wide Run key;
#   big-list   an administrator's machine list of 20,000 entries, none present;
#   big-log    a full log (4 MiB) and its older one beside the executable.
#
# Usage: bash bench/scan_state.sh [GATEWICKSRV_EXE]
#   default: the mingw64 build's; give another build's executable to compare.
set -eu
cd "$(dirname "$0")/.."
bench_targets=svcctl
. bench/installed_service.sh

# A .reg file of KEY with COUNT values PREFIX0.. = "C:\x.exe", imported.
import_values() {  # import_values KEY PREFIX COUNT
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n' "$1"
    seq -f "\"$2%g\"=\"C:\\\\\\\\x.exe\"" 0 $(($3 - 1)) | sed 's/$/\r/'
  } >"$dir_unix/values.reg"
  w reg import 'C:\gw\values.reg' >/dev/null 2>&1
}

# scenario NAME SETUP: SETUP runs with the service stopped, from a clean state.
scenario() {
  local name=$1 setup=$2
  w net stop gatewicksrv >/dev/null 2>&1 || true
  rm -f "$log" "$log.1"
  w reg delete 'HKCU\Software\Hollowfen' /f >/dev/null 2>&1 || true
  w reg delete "$machine_run" /va /f >/dev/null 2>&1 || true
  for hive in S-1-12-1-1-2-3-4 S-1-12-1-5-6-7-8 S-1-5-21-1-2-3-1001 S-1-5-21-1-2-3-1002 \
              S-1-5-21-0-0-0-1000_Classes S-1-12-1-1-2-3-4_Classes; do
    w reg delete "HKU\\$hive" /f >/dev/null 2>&1 || true
  done
  w reg add "$settings" /v tvark7gatewick_interval /t REG_DWORD /d 0 /f >/dev/null 2>&1
  eval "$setup"
  w net start gatewicksrv >/dev/null 2>&1
  sleep 5
  local service server
  service=$(pid_of 'gatewicksrv.exe' /usr/lib/wine/wine64)
  server=$(pid_of '' /usr/lib/wine/wineserver)
  [ -n "$service" ] && [ -n "$server" ] || { echo "$name: processes not found" >&2; return 1; }
  local c0 s0 c1 s1
  c0=$(cpu_ms "$service"); s0=$(cpu_ms "$server")
  sleep 30
  c1=$(cpu_ms "$service"); s1=$(cpu_ms "$server")
  printf '%-10s CPU over 30 s: service %6d ms  Wine server %6d ms\n' "$name" $((c1 - c0)) $((s1 - s0))
}

echo "== $service_exe"
scenario fresh ''
scenario hives '
  for hive in S-1-12-1-1-2-3-4 S-1-12-1-5-6-7-8 S-1-5-21-1-2-3-1001 S-1-5-21-1-2-3-1002; do
    import_values "HKEY_USERS\\$hive\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\crun" Listed 10
    import_values "HKEY_USERS\\$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Present 10
  done
  for hive in S-1-5-21-0-0-0-1000_Classes S-1-12-1-1-2-3-4_Classes; do
    import_values "HKEY_USERS\\$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Present 10
  done'
scenario big-place 'import_values "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Unlisted 20000'
scenario big-list 'import_values "HKEY_CURRENT_USER\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\lrun" Absent 20000'
scenario big-log '
  head -c 4194000 /dev/zero | tr "\0" "x" >"$log.1"
  head -c 4194000 /dev/zero | tr "\0" "x" >"$log"'
w net stop gatewicksrv >/dev/null 2>&1 || true
w 'C:\gw\gatewicksrv.exe' uninstall >/dev/null
