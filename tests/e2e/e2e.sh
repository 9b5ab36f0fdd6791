#!/bin/bash
# End-to-end tests of the real 64-bit executable, unmodified, run by Wine's
# service manager against Wine's registry, in a fresh prefix with code page
# 932, the way an administrator would use it.
#
# Usage: e2e.sh BUILD_DIR   (holding gatewicksrv.exe and tests/svcctl.exe)
#
# A deletion that the registry refuses: a Run key whose access rules deny
# the service the right to set values refuses the open, and its listed
# entries are logged as "削除失敗" at the interval; the host suites cover a
# key that opens but refuses the deletion itself.
set -u
. "$(dirname "$0")/harness.sh" e2e e2e-prefix "${1:-}"
hex() { od -An -v -tx1 | tr -d ' \n'; }
cp932_hex() { printf '%b' "$1" | iconv -f UTF-8 -t CP932 | hex; }

dir_win='C:\Program Files\Gatewick Test'
exe_win="$dir_win\\gatewicksrv.exe"
dir_unix="$WINEPREFIX/drive_c/Program Files/Gatewick Test"
log="$dir_unix/gatewick.log"
log_win="$dir_win\\gatewick.log"
svcctl="$dir_win\\svcctl.exe"
gatewick_win="$dir_win\\gatewick.exe"
settings='HKCU\Software\Hollowfen\Tvark7\CurrentVersion'
machine_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
machine_run32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
user_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

# gatewicksrv ARGS...: runs the executable; sets code, out (hex), err (hex).
gatewicksrv() {
  w "$exe_win" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  out=$(hex <"$work/out")
  err=$(hex <"$work/err")
}
# gw ARGS...: runs the companion; sets code, and out and err decoded with
# the CR of each CR LF taken off, once the bytes were checked: every line of
# both ends in exactly one CR LF.
gw() {
  w "$gatewick_win" "$@" >"$work/out" 2>"$work/err" </dev/null
  code=$?
  for stream in out err; do
    if LC_ALL=C grep -qa $'\r\r' "$work/$stream" || [ "$(tr -cd '\n' <"$work/$stream" | wc -c)" != "$(LC_ALL=C grep -ca $'\r$' "$work/$stream")" ]; then
      bad "gatewick $*: standard $stream lines do not all end in one CR LF"
    fi
  done
  out=$(iconv -f CP932 -t UTF-8 <"$work/out" | sed 's/\r$//')
  err=$(iconv -f CP932 -t UTF-8 <"$work/err" | sed 's/\r$//')
}
reg_set() { w reg add "$1" /v "$2" /t REG_SZ /d "$3" /f >/dev/null 2>&1; }
reg_has() { w reg query "$1" /v "$2" >/dev/null 2>&1; }
reg_lacks() { ! reg_has "$@"; }
block() {  # block LIST NAME COMMAND RUNKEY: a list entry and its unwanted Run entry
  reg_set "$settings\\$1" "$2" "$3"
  reg_set "$4" "$2" "$3"
}
# The log's lines, decoded, without their 20-byte time stamps, sorted. Each
# must end in CR LF: one that does not is shown marked, a stray CR stays.
log_tails() {
  [ -f "$log" ] && iconv -f CP932 -t UTF-8 "$log" |
    awk '{ if (sub(/\r$/, "")) print substr($0, 21); else print "<no CR LF>" $0 }' | sort
}
# Whether the log holds this line (after its time stamp) byte for byte:
# code page 932 and CR LF.
log_has_bytes() { hex <"$log" | grep -q "$(cp932_hex "$1\r\n")"; }
# The values of a key as NAME=TEXT in UTF-8, read with the Unicode calls.
values() { w "$svcctl" values "$1" 2>/dev/null | tr -d '\r'; }
# Imports registry text (UTF-8 here) as Unicode, as an administrator's .reg
# file would be: no code page stands between it and the registry.
reg_import_unicode() {
  { printf '\xff\xfe'; printf 'Windows Registry Editor Version 5.00\r\n\r\n%s' "$1" | iconv -f UTF-8 -t UTF-16LE; } \
    >"$dir_unix/unicode.reg"
  w reg import "$dir_win\\unicode.reg" >/dev/null 2>&1
}
svc() { w "$svcctl" "$@" 2>&1 | tee -a "$work/records" | tr -d '\r'; }
record_field() { sed -n "s/.*$1=\\([^ ]*\\).*/\\1/p" | head -n 1; }

echo "== a fresh Wine prefix (code page 932)"
if ! wine_prefix_up; then
  bad "Wine could not be started in $WINEPREFIX"
  exit 1
fi
acp=$(w cmd /c 'reg query HKLM\System\CurrentControlSet\Control\Nls\CodePage /v ACP' 2>/dev/null | tr -d '\r' | awk '/ACP/ {print $3}')
check "Wine's ANSI code page" "932" "$acp"
sid=$(w reg query HKU 2>/dev/null | tr -d '\r' | sed -n 's/^HKEY_USERS\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
[ -n "$sid" ] || bad "no user hive under HKEY_USERS"
mkdir -p "$dir_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$build/tests/svcctl.exe" "$dir_unix/"

echo "== install"
gatewicksrv install
check "install exits 0" 0 "$code"
check "install prints its two lines" "$(cp932_hex 'gatewicksrvを登録します。\r\nサービスを登録しました。\r\n')" "$out"
check "install writes nothing to stderr" "" "$err"
svc config gatewicksrv | iconv -f CP932 -t UTF-8 >"$work/config"
check_registration "$work/config" "$exe_win"

echo "== install again"
svc describe gatewicksrv "edited by hand" >/dev/null
gatewicksrv install
check "second install exits 2" 2 "$code"
check "second install prints only its progress line" "$(cp932_hex 'gatewicksrvを登録します。\r\n')" "$out"
check "second install says why" "$(cp932_hex 'サービスの作成(CreateService)に失敗しました。\r\n')" "$err"
check "the registration is untouched" "description=edited by hand" "$(svc config gatewicksrv | grep '^description=')"
for word in INSTALL InStAlL; do
  gatewicksrv "$word" now
  check "'$word now' is an install (it reaches the service manager)" "2 $(cp932_hex 'gatewicksrvを登録します。\r\n')" "$code $out"
done

echo "== not a command: the dispatcher refuses a console start"
for args in "" "/install" "-install"; do
  gatewicksrv $args
  check "'${args:-no argument}' exits 1 and prints nothing" "1 " "$code $out"
done

echo "== the road of one event"
# Windows has both views' Run keys; a fresh Wine prefix lacks the 32-bit one,
# and a key missing when the service starts is watched only from the first
# scan after it appears.
w reg add "$machine_run32" /f >/dev/null 2>&1
w reg add 'HKLM\Software\Policies' /f >/dev/null 2>&1
reg_set "$settings" tvark7gatewick_interval 1000
block lrun Updater 'C:\Tools\upd.exe' "$machine_run"
block crun Chat 'C:\chat.exe' "$user_run"
reg_set "$settings\\lrun" UPPER 'C:\up.exe'
reg_set "$machine_run" Upper 'C:\up.exe'
reg_set "$settings\\lrun" Casey 'C:\Tools\Case.exe'
reg_set "$machine_run" Casey 'C:\tools\case.exe'
reg_set "$machine_run" Keep 'C:\keep.exe'
w net start gatewicksrv >/dev/null 2>&1
check "net start succeeds" 0 $?
if wait_until 10 reg_lacks "$machine_run" Updater; then ok "machine-wide entry removed"; else bad "machine-wide entry still there"; fi
if wait_until 5 reg_lacks "$user_run" Chat; then ok "the user's own entry removed"; else bad "user entry still there"; fi
if reg_lacks "$machine_run" Upper; then ok "upper-case list name removes it"; else bad "upper-case list name did not match"; fi
if reg_has "$machine_run" Casey; then ok "command line differing in letter case stays"; else bad "Casey was deleted"; fi
if reg_has "$machine_run" Keep; then ok "unlisted entry stays"; else bad "Keep was deleted"; fi
sleep 2.5  # more scans: nothing more may be logged
check "exactly one line per deletion" "$(printf '%s\n' \
  "Chat($sid - run) - 削除" \
  "UPPER(HKEY_LOCAL_MACHINE - run) - 削除" \
  "Updater(HKEY_LOCAL_MACHINE - run) - 削除" | sort)" "$(log_tails)"
lines=$(tr -cd '\n' <"$log" | wc -c)
check "every line ends in CR LF" "$lines" "$(grep -c $'\r$' "$log")"
check "lines start with the time stamp" 0 "$(grep -avcE '^[0-9]{4}/[ 1][0-9]/[ 0-3][0-9] [ 12][0-9]:[0-5][0-9]:[0-5][0-9] ' "$log")"
check "status word in code page 932" 1 "$(hex <"$log" | grep -c '8ded8f9c0d0a')"

echo "== exact in every alphabet"
# Written with the registry's Unicode calls (a Unicode .reg file): names and
# command lines that code page 932 cannot hold, or holds only as look-alikes.
# Paused meanwhile: the service reacts within milliseconds, before they could
# be seen in place.
svc control gatewicksrv pause >/dev/null
svc wait gatewicksrv 7 10 >/dev/null
reg_import_unicode "$(printf '%s\r\n' \
  '[HKEY_CURRENT_USER\Software\Hollowfen\Tvark7\CurrentVersion\lrun]' \
  '"Cafe"="C:\\Café.exe"' '"Han"="C:\\한.exe"' '"한글"="C:\\한글\\app.exe"' '' \
  '[HKEY_CURRENT_USER\Software\Hollowfen\Tvark7\CurrentVersion\crun]' \
  '"José"="C:\\Users\\José\\a.exe"' '' \
  '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run]' \
  '"Cafe"="C:\\Cafe.exe"' '"Han"="C:\\글.exe"' '"한글"="C:\\한글\\app.exe"' '' \
  '[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run]' \
  '"José"="C:\\Users\\José\\a.exe"')"
check "the Unicode entries are in place" "$(printf '%s\n' 'Cafe=C:\Cafe.exe' 'Han=C:\글.exe' '한글=C:\한글\app.exe')" \
  "$(values "$machine_run" | grep -E '^(Cafe|Han|한글)=' | sort)"
svc control gatewicksrv continue >/dev/null
if wait_until 10 eval '! values "$machine_run" | grep -q "^한글="'; then ok "a name code page 932 cannot hold is deleted"; else bad "한글 stayed"; fi
if wait_until 10 eval '! values "$user_run" | grep -q "^José="'; then ok "José's entry is deleted"; else bad "José stayed"; fi
check "an accent or another Hangul syllable is another command line: kept" \
  "$(printf '%s\n' 'Cafe=C:\Cafe.exe' 'Han=C:\글.exe')" "$(values "$machine_run" | grep -E '^(Cafe|Han)=' | sort)"
if log_has_bytes '\\uD55C\\uAE00(HKEY_LOCAL_MACHINE - run) - 削除'; then ok "logged with the name escaped, byte for byte"; else bad "no exact line for 한글"; fi
if log_has_bytes "Jos\\\\u00E9($sid - run) - 削除"; then ok "José logged as Jos\\u00E9"; else bad "no exact line for José"; fi
check "nothing else was logged for them" 2 "$(log_tails | grep -cE '^(\\u|Jos|Cafe|Han)')"

echo "== pause, continue, interrogate"
check "running" "4 3 0" "$(svc query gatewicksrv | awk '{print $1, $3, $4}' | sed 's/[a-z]*=//g')"
# Pending until the loop has stopped working; on a busy machine the loop
# may already have reported paused.
case "$(svc control gatewicksrv pause | record_field state)" in
  6|7) ok "pause is answered pause pending (or already paused)" ;;
  *) bad "pause answered with another state" ;;
esac
svc wait gatewicksrv 7 10 >/dev/null
check "then paused" 7 "$(svc query gatewicksrv | record_field state)"
# The step in progress when the pause came still ends with its scan.
sleep 1.5
block lrun Paused 'C:\paused.exe' "$machine_run"
sleep 3
if reg_has "$machine_run" Paused; then ok "entries survive a pause longer than the interval"; else bad "deleted while paused"; fi
check "interrogate while paused reports the record unchanged" 7 "$(svc control gatewicksrv interrogate | record_field state)"
check "continue reports running" 4 "$(svc control gatewicksrv continue | record_field state)"
if wait_until 5 reg_lacks "$machine_run" Paused; then ok "continued, the entry goes"; else bad "Paused never went"; fi
check "interrogate while running" 4 "$(svc control gatewicksrv interrogate | record_field state)"

echo "== nobody can take the log from the service"
# The service holds gatewick.log and gatewick.log.1: a program that wants
# either to itself is refused, and every line is written.
for file in "$log_win" "$log_win.1"; do
  if w "$svcctl" hold "$file" 1 >"$work/hold" 2>&1; then
    bad "another process took $file to itself"
  else
    ok "another process cannot take $(basename "$(echo "$file" | tr '\\' /)") to itself"
  fi
done
block lrun Held 'C:\held.exe' "$machine_run"
held_gone_and_logged() { reg_lacks "$machine_run" Held && log_tails | grep -q '^Held(HKEY_LOCAL_MACHINE - run) - 削除$'; }
if wait_until 5 held_gone_and_logged; then
  ok "the deletion and its line"
else
  bad "Held was not deleted and logged"
fi
gw log /tail 1
check "gatewick log reads the held log" "0" "$code"


echo "== changes are acted on at once: the interval set to ten minutes"
# From here on only a notification can explain a deletion. The interval's
# change itself starts the scan that reads it, which removes Marker.
block crun Marker 'C:\marker.exe' "$user_run"
reg_set "$settings" tvark7gatewick_interval 600000
if wait_until 10 reg_lacks "$user_run" Marker; then ok "a new interval is read at once"; else bad "the interval change went unseen"; fi
block lrun Instant64 'C:\instant64.exe' "$machine_run"
if wait_until 5 reg_lacks "$machine_run" Instant64; then ok "an entry added to the 64-bit view goes at once"; else bad "Instant64 stayed"; fi
reg_set "$settings\\lrun" Instant32 'C:\instant32.exe'
reg_set "$machine_run32" Instant32 'C:\instant32.exe'
if wait_until 5 reg_lacks "$machine_run32" Instant32; then ok "an entry added to the 32-bit view goes at once"; else bad "Instant32 stayed"; fi
if log_tails | grep -q '^Instant32(HKEY_LOCAL_MACHINE - run (32-bit)) - 削除$'; then
  ok "logged under the 32-bit view's label"
else
  bad "no line for Instant32 under its view"
fi
w reg query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion' >/dev/null 2>&1 &&
  ok "the 32-bit view's key is reached" || bad "no 32-bit view"

# The user's own Run key is read at each scan, not watched.
block crun Polled 'C:\polled.exe' "$user_run"
sleep 3
if reg_has "$user_run" Polled; then ok "the user's own Run key waits for the interval"; else bad "Polled went early"; fi
reg_set "$settings" tvark7gatewick_interval 1000
if wait_until 5 reg_lacks "$user_run" Polled; then ok "a shorter interval applies without waiting out the old one"; else bad "Polled stayed"; fi
reg_set "$settings" tvark7gatewick_interval 600000
sleep 2  # the scan that reads the long interval again

echo "== a user's Run key whose access rules deny the service"
# The user owns his Run key: he may deny any right. Only the rights the
# sweep needs matter; without them each listed entry present is one failed
# attempt per interval, logged, never a scan a second. (Wine runs the
# service as that user: rules that deny it deny him too, and his own list
# no longer reaches the key; the policy's list, an administrator's, does.)
policy_crun='HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick\crun'
reg_set "$policy_crun" Denied 'C:\denied.exe'
reg_set "$user_run" Denied 'C:\denied.exe'
w "$svcctl" access "$user_run" 'D:(D;;0x2;;;WD)(A;;KA;;;WD)' || bad "could not deny setting values"
reg_set "$settings" tvark7gatewick_interval 600001  # a change: one scan now
denied_logged() { log_tails | grep -q "^Denied($sid - run) - 削除失敗\$"; }
if wait_until 10 denied_logged; then ok "the refused attempt is logged"; else bad "no line for the denied key"; fi
sleep 3
check "and not tried again before the interval" 1 "$(log_tails | grep -c '^Denied(')"
if reg_has "$user_run" Denied; then ok "the entry stays"; else bad "Denied went"; fi
w "$svcctl" access "$user_run" 'D:(D;;0x40000;;;WD)(A;;KA;;;WD)' || bad "could not deny changing permissions"
reg_set "$settings" tvark7gatewick_interval 600002
if wait_until 10 reg_lacks "$user_run" Denied; then ok "denying another right (WRITE_DAC) does not stop the sweep"; else bad "Denied stayed"; fi
w "$svcctl" access "$user_run" 'D:(A;;KA;;;WD)' || bad "could not restore the access rules"

echo "== hives that count: Entra ID users yes, classes hives never"
entra='S-1-12-1-1111-2222-3333-4444'
policy='HKLM\Software\Policies\Hollowfen\Tvark7\Gatewick'
reg_set "HKU\\$entra\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\crun" Cloud 'C:\cloud.exe'
reg_set "HKU\\$entra\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" Cloud 'C:\cloud.exe'
reg_set "HKU\\${entra}\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" AllUsers 'C:\all.exe'
reg_set "HKU\\${sid}_Classes\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" AllUsers 'C:\all.exe'
reg_set "$policy\\crun" AllUsers 'C:\all.exe'  # a policy change: one scan now
entra_run="HKU\\$entra\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
# Wine has no logon sessions and no Authz: his rights cannot be told, so his
# own list deletes nothing, and says so.
cloud_refused() { log_tails | grep -q "^Cloud($entra - run) - 削除失敗\$"; }
if wait_until 10 cloud_refused && reg_has "$entra_run" Cloud; then
  ok "an Entra ID user's own list applies, as refusals while his rights cannot be told"
else
  bad "no refusal for Cloud"
fi
if wait_until 10 reg_lacks "$entra_run" AllUsers; then ok "the policy's user list reaches an Entra ID user"; else bad "AllUsers stayed for the Entra user"; fi
if reg_has "HKU\\${sid}_Classes\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" AllUsers; then
  ok "a classes hive is never swept"
else
  bad "the classes hive was swept"
fi
w reg delete "HKU\\$entra" /f >/dev/null 2>&1
w reg delete "HKU\\${sid}_Classes" /f >/dev/null 2>&1
w reg delete 'HKLM\Software\Policies\Hollowfen' /f >/dev/null 2>&1
sleep 2  # the scans that these changes bring

echo "== a hive loaded while the service waits is swept at once"
hive_sid='S-1-5-21-1-2-3-1001'
w reg add 'HKCU\Software\GatewickHive\Software\Hollowfen\Tvark7\CurrentVersion\crun' /v Chat /d 'C:\hive-chat.exe' /f >/dev/null 2>&1
w reg add 'HKCU\Software\GatewickHive\Software\Microsoft\Windows\CurrentVersion\run' /v Chat /d 'C:\hive-chat.exe' /f >/dev/null 2>&1
svc savekey 'Software\GatewickHive' "$dir_win\\hive.dat" >/dev/null
w reg delete 'HKCU\Software\GatewickHive' /f >/dev/null 2>&1
svc loadhive "$hive_sid" "$dir_win\\hive.dat" >/dev/null
check "the hive is loaded" 0 $?
hive_run="HKU\\$hive_sid\\Software\\Microsoft\\Windows\\CurrentVersion\\run"
hive_chat() { log_tails | grep -q "^Chat($hive_sid - run) - 削除失敗\$"; }
if wait_until 5 hive_chat; then ok "the new user's list applied at once"; else bad "the new hive was not swept"; fi

echo "== the companion against the running service"
reg_set "$machine_run" Companion 'C:\companion.exe /x'
gw block Companion /machine
check "gatewick block copies the entry" 0 "$code"
# The users' lists are read at each scan, not watched: a new interval, set
# with the companion, brings a scan at once.
gw interval 1000
check "gatewick interval succeeds" 0 "$code"
if wait_until 5 reg_lacks "$machine_run" Companion; then ok "the service deletes what gatewick recorded"; else bad "Companion stayed"; fi
gw log /tail 1
check "gatewick log shows the last line as it is, byte for byte" "$(tail -n 1 "$log" | hex)" "$(hex <"$work/out")"
gw log /tail 3
check "three lines, byte for byte" "$(tail -n 3 "$log" | hex)" "$(hex <"$work/out")"
gw list /csv
check "gatewick list says it is gone" "machine,Companion,C:\companion.exe /x,absent,," "$(echo "$out" | grep '^machine,Companion,')"
gw restore Companion /machine
check "gatewick restore succeeds" 0 "$code"
sleep 3  # three scans at the one-second interval
if reg_has "$machine_run" Companion; then ok "the restored entry is kept"; else bad "the restored entry went again"; fi
check "with its command line as it was" "C:\companion.exe /x" \
  "$(w reg query "$machine_run" /v Companion 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')"
gw status
check "gatewick status: running" "サービス: 登録済み、実行中" "$(echo "$out" | grep '^サービス:')"
check "gatewick status: the log beside the executable" "ログ: $log_win" "$(echo "$out" | grep '^ログ:')"
check "gatewick status: the interval in force" "走査間隔: 1000 ms" "$(echo "$out" | grep '^走査間隔:')"
gw interval 650000
hex=$(w reg query "$settings" /v tvark7gatewick_interval 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *0x//p')
check "gatewick interval sets the service's interval" "0 650000" "$code $((16#${hex:-0}))"
gw log /tail 0
check "a bad /tail is refused" 1 "$code"

echo "== the companion's CSV, read back by a CSV reader"
# Names and command lines with commas, quotes, CR, LF, double-byte and
# Hangul characters, written with the Unicode calls.
utf16hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex; }
csv_list='HKCU\Software\Hollowfen\Tvark7\CurrentVersion\crun'
csv_cases=('a,b|"C:\x y\z.exe" /a' $'line\r\nbreak|C:\\lone\rcr.exe' '表示ツール|C:\表\t.exe' '한글|C:\한글\a.exe, "q"')
for pair in "${csv_cases[@]}"; do
  w "$svcctl" setvalue "$csv_list" "$(utf16hex "${pair%%|*}")" 1 "$(utf16hex "${pair#*|}")0000" ||
    bad "could not write ${pair%%|*}"
done
w "$gatewick_win" list /csv /utf8 >"$work/list.csv" 2>/dev/null </dev/null
check "gatewick list /csv /utf8 exits 0" 0 $?
expected=$(for pair in "${csv_cases[@]}"; do printf 'user\x1f%s\x1f%s\x1e' "${pair%%|*}" "${pair#*|}"; done)
got=$(python3 -c '
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
assert rows[0] == ["list", "name", "command", "state", "reason", "places"], rows[0]
by_name = {row[1]: row for row in rows[1:]}
for name in sys.argv[2:]:
    row = by_name.get(name, ["<missing>", name, ""])
    sys.stdout.write(row[0] + "\x1f" + row[1] + "\x1f" + row[2] + "\x1e")
' "$work/list.csv" "${csv_cases[@]%%|*}")
if [ "$expected" == "$got" ]; then ok "Python's csv reader gives back every name and command line exactly"; else bad "CSV fields differ: [$got]"; fi
w reg delete "$csv_list" /f >/dev/null 2>&1

echo "== a machine policy, as Group Policy writes it"
reg_set "$machine_run" PolicyMachine 'C:\policy-machine.exe'
reg_set "$user_run" PolicyUser 'C:\policy-user.exe'
reg_set "$policy\lrun" PolicyMachine 'C:\policy-machine.exe'
reg_set "$policy\crun" PolicyUser 'C:\policy-user.exe'
if wait_until 5 reg_lacks "$machine_run" PolicyMachine; then ok "the policy's machine list applies at once"; else bad "PolicyMachine stayed"; fi
if wait_until 5 reg_lacks "$user_run" PolicyUser; then ok "the policy's user list applies to the user's own Run key"; else bad "PolicyUser stayed"; fi
check "logged as ever" "$(printf '%s\n' "PolicyMachine(HKEY_LOCAL_MACHINE - run) - 削除" "PolicyUser($sid - run) - 削除")" \
  "$(log_tails | grep '^Policy')"
w reg add "$policy" /v Interval /t REG_SZ /d fast /f >/dev/null 2>&1
gw status
check "a policy interval that is no number: the settings' interval is shown, as the service uses it" \
  "走査間隔: 650000 ms" "$(echo "$out" | grep '^走査間隔:')"
check "gatewick status shows the policy" "コンピューターのポリシー: 適用されます (全体の Run キー 1 項目、各利用者の Run キー 1 項目)" \
  "$(echo "$out" | grep '^コンピューターのポリシー:')"
w reg delete 'HKLM\Software\Policies\Hollowfen' /f >/dev/null 2>&1

echo "== an entry written back in a loop"
reg_set "$settings\\lrun" Looper 'C:\looper.exe'
writes=$(svc rewrite 'Software\Microsoft\Windows\CurrentVersion\Run' Looper 'C:\looper.exe' 6 | tr -d '\r\n')
# The last one written goes at the next scan, within a second or so.
wait_until 5 reg_lacks "$machine_run" Looper || bad "Looper stayed after the loop"
lines=$(log_tails | grep -c '^Looper(')
check "one line per deletion ($writes writes)" "$writes" "$lines"
[ "$lines" -le 8 ] && ok "at most one scan a second ($lines deletions in 6 s)" || bad "$lines deletions in 6 s"

echo "== an interval of 0 still scans at most once a second"
# A user's own Run key is not watched: only the interval brings its scans.
reg_set "$settings" tvark7gatewick_interval 0
reg_set "$settings\\crun" Zero 'C:\zero.exe'
writes=$(svc rewrite 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' Zero 'C:\zero.exe' 6 | tr -d '\r\n')
lines=$(log_tails | grep -c '^Zero(')
[ "$lines" -ge 2 ] && [ "$lines" -le 8 ] && ok "$lines deletions of $writes writes in 6 s" || bad "$lines deletions of $writes writes in 6 s"
reg_set "$settings" tvark7gatewick_interval 600000
sleep 2
took=$(svc stop gatewicksrv | tr -d '\r\n')
[ -n "$took" ] && [ "$took" -lt 1000 ] && ok "a stop while waiting is answered in $took ms" || bad "stop took [$took] ms"
w net start gatewicksrv >/dev/null 2>&1
check "started again" 0 $?

echo "== a new interval written during a long scan is not lost"
# Ten minutes in force; a scan of a few thousand entries; one second written
# while it runs. The user's own Run key is polled: an entry in it after that
# scan goes within seconds only if the new interval took effect.
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\lrun]\r\n'
  seq -f '"Long%05g"="C:\\long.exe"' 1 2000 | sed 's/$/\r/'
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n'
  seq -f '"Long%05g"="C:\\long.exe"' 1 2000 | sed 's/$/\r/'
} >"$dir_unix/long.reg"
svc control gatewicksrv pause >/dev/null
svc wait gatewicksrv 7 10 >/dev/null
w reg import "$dir_win\\long.reg" >/dev/null 2>&1
svc control gatewicksrv continue >/dev/null
long_started() { [ "$(log_tails | grep -c '^Long')" -ge 20 ]; }
wait_until 20 long_started || bad "the long scan did not start"
reg_set "$settings" tvark7gatewick_interval 1000
long_done() { ! w reg query "$machine_run" 2>/dev/null | grep -q Long; }
wait_until 120 long_done || bad "the long scan did not end"
check "the scan finished while the interval changed" 2000 "$(log_tails | grep -c '^Long')"
block crun AfterLong 'C:\after-long.exe' "$user_run"
if wait_until 10 reg_lacks "$user_run" AfterLong; then ok "the new interval took effect after the scan"; else bad "the old interval was waited out"; fi

echo "== more places: RunOnce and Policies\\Explorer\\Run"
version_key='Software\Microsoft\Windows\CurrentVersion'
once="HKLM\\$version_key\\RunOnce"
once32="HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
policies="HKLM\\$version_key\\Policies\\Explorer\\Run"
user_once="HKCU\\$version_key\\RunOnce"
user_policies="HKCU\\$version_key\\Policies\\Explorer\\Run"
# Not covered yet: a scan passes (the marker goes) and the entries stay.
block lrun PlaceOnce 'C:\place-once.exe' "$once"
block crun PlaceUserLeft 'C:\place-user-left.exe' "$user_policies"
block crun PlaceMarker 'C:\marker.exe' "$user_run"
wait_until 10 reg_lacks "$user_run" PlaceMarker || bad "no scan came"
reg_has "$once" PlaceOnce && ok "RunOnce is left alone while not covered" || bad "RunOnce swept uncovered"
reg_has "$user_policies" PlaceUserLeft && ok "the user's Policies Run key is left alone while not covered" ||
  bad "the user's Policies Run key swept uncovered"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0runonce\0policies' /f >/dev/null 2>&1
# Deleted and logged: the line follows the deletion by a moment, so both are
# waited for together.
gone_and_logged() { reg_lacks "$1" "$2" && log_tails | grep -q "^$2($3) - 削除\$"; }
check_place() {  # check_place KEY LIST NAME LABEL
  block "$2" "$3" "C:\\$3.exe" "$1"
  if wait_until 10 gone_and_logged "$1" "$3" "$4"; then
    ok "$3 deleted from $4"
  else
    bad "$3 not deleted and logged from $4"
  fi
}
wait_until 10 reg_lacks "$once" PlaceOnce && ok "covered, RunOnce is swept" || bad "PlaceOnce stayed"
wait_until 10 reg_lacks "$user_policies" PlaceUserLeft && ok "covered, the user's Policies Run key is swept" ||
  bad "PlaceUserLeft stayed"
check_place "$once32" lrun PlaceOnce32 'HKEY_LOCAL_MACHINE - runonce (32-bit)'
check_place "$policies" lrun PlacePolicies 'HKEY_LOCAL_MACHINE - policies run'
check_place "$user_once" crun PlaceUserOnce "$sid - runonce"
check_place "$user_policies" crun PlaceUserPolicies "$sid - policies run"
reg_set "$settings\\lrun" OnceLooper 'C:\once-looper.exe'
writes=$(svc rewrite "$version_key\\RunOnce" OnceLooper 'C:\once-looper.exe' 6 | tr -d '\r\n')
wait_until 5 reg_lacks "$once" OnceLooper || bad "OnceLooper stayed after the loop"
lines=$(log_tails | grep -c '^OnceLooper(')
[ "$lines" -ge 3 ] && [ "$lines" -le 8 ] && ok "written back to RunOnce: deleted once a second ($lines in 6 s)" ||
  bad "$lines deletions from RunOnce in 6 s"

echo "== the Startup folders"
startup_win='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp'
startup_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp"
mkdir -p "$startup_unix" "$dir_unix/vendor app"
: >"$dir_unix/vendor app/updater.exe"
# Made as an installer makes them: through the shell's own interface.
w "$svcctl" shortcut "$startup_win\\Updater.lnk" "$dir_win\\vendor app\\updater.exe" '/background --quiet' ||
  bad "could not make a shortcut"
w "$svcctl" shortcut "$startup_win\\Decoy.lnk" "$dir_win\\vendor app\\updater.exe" '/other' ||
  bad "could not make a shortcut"
cp "$startup_unix/Updater.lnk" "$work/Updater.lnk"
touch -d '2024-01-02 03:04:05' "$startup_unix/Updater.lnk"
reg_set "$settings\\lrun" Decoy.lnk "\"$dir_win\\vendor app\\updater.exe\" /background"
block crun StartupMarker 'C:\marker.exe' "$user_run"
wait_until 10 reg_lacks "$user_run" StartupMarker || bad "no scan came"
[ -f "$startup_unix/Updater.lnk" ] && ok "the folder is left alone while not covered" || bad "Updater.lnk moved uncovered"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0runonce\0policies\0startup' /f >/dev/null 2>&1
gw entries /csv
echo "$out" | tr -d '\r' | grep -qF "HKEY_LOCAL_MACHINE - startup,Updater.lnk,\"\"\"$dir_win\\vendor app\\updater.exe\"\" /background --quiet\"" &&
  ok "entries shows a shortcut with its command line" || bad "entries: $out"
gw block Updater.lnk /machine
check "block copies a shortcut of the common folder" 0 "$code"
check "with the command line the shell reads" "\"$dir_win\\vendor app\\updater.exe\" /background --quiet" \
  "$(w reg query "$settings\\lrun" /v Updater.lnk 2>/dev/null | tr -d '\r' | sed -n 's/^ *Updater.lnk *REG_SZ *//p')"
moved() { [ ! -e "$startup_unix/Updater.lnk" ] && log_tails | grep -q '^Updater.lnk(HKEY_LOCAL_MACHINE - startup) - 削除$'; }
wait_until 3 moved && ok "a listed shortcut of the common folder is moved at once and logged" || bad "Updater.lnk stayed"
[ -f "$startup_unix/Decoy.lnk" ] && ok "one with other arguments stays" || bad "Decoy.lnk moved"
ls "$dir_unix/quarantine/"*.data >/dev/null 2>&1 && ok "the file is in the quarantine beside the log" ||
  bad "nothing in $dir_unix/quarantine"
gw list /csv
echo "$out" | grep -q '^machine,Updater.lnk,' && ok "list shows the folder's entry" || bad "list: $out"
gw restore Updater.lnk /machine /place startup
check "restore puts the file back" 0 "$code"
cmp -s "$work/Updater.lnk" "$startup_unix/Updater.lnk" && ok "byte for byte" || bad "restored bytes differ"
check "with its time" "2024-01-02 03:04:05" "$(date -r "$startup_unix/Updater.lnk" '+%Y-%m-%d %H:%M:%S')"
# The user's own folder, as Wine's profile spells it (StartUp).
own_unix=$(find "$WINEPREFIX/drive_c/users" -ipath '*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup' -type d | head -n 1)
[ -n "$own_unix" ] || bad "no Startup folder in the user's profile"
printf '@echo off\r\n' >"$own_unix/Mine.bat"
gw block Mine.bat /user
check "block copies a file of the user's own folder" 0 "$code"
own_moved() { [ ! -e "$own_unix/Mine.bat" ] && log_tails | grep -q "^Mine.bat($sid - startup) - 削除\$"; }
wait_until 10 own_moved && ok "a listed file of the user's own folder is moved at the interval" || bad "Mine.bat stayed"
w reg add "$settings" /v tvark7gatewick_mode /t REG_SZ /d audit /f >/dev/null 2>&1
printf '@echo off\r\n' >"$own_unix/Mine.bat"
audited_file() { log_tails | grep -q "^Mine.bat($sid - startup) - 監査\$"; }
wait_until 10 audited_file && ok "audit mode records the file" || bad "no audit line for Mine.bat"
[ -f "$own_unix/Mine.bat" ] && ok "and moves nothing" || bad "audit mode moved Mine.bat"
w reg delete "$settings" /v tvark7gatewick_mode /f >/dev/null 2>&1
wait_until 10 own_moved || bad "Mine.bat stayed after audit mode"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run\0runonce\0policies' /f >/dev/null 2>&1

echo "== a place of the user's hive whose rules deny him: his own list leaves it alone"
# As Group Policy locks a key: he may read it, not change it. (Wine runs the
# service as that same user, so the policy's list cannot show its reach
# here; the host suites show it.)
reg_set "$user_once" Locked 'C:\locked.exe'
w "$svcctl" access "$user_once" "D:(D;;0x2;;;$sid)(A;;KA;;;WD)" || bad "could not deny the user setting values"
gw block Locked /user
check "block refuses an entry that stands only where he may not delete" 4 "$code"
echo "$err" | grep -q "アクセス許可で拒否" && ok "and says why" || bad "block did not say why: $err"
reg_set "$settings\\crun" Locked 'C:\locked.exe'
block crun LockMarker 'C:\marker.exe' "$user_run"
wait_until 10 reg_lacks "$user_run" LockMarker || bad "no scan came"
reg_has "$user_once" Locked && ok "his list leaves the locked place alone" || bad "Locked was deleted for him"
check "and logs nothing of it" 0 "$(log_tails | grep -c '^Locked(')"
gw entries /csv
check "entries says it is kept, and why" "$sid - runonce,Locked,C:\\locked.exe,user,kept: not the user's to change" \
  "$(echo "$out" | grep "^$sid - runonce,Locked,")"
w "$svcctl" access "$user_once" 'D:(A;;KA;;;WD)' || bad "could not restore the access rules"
w reg delete "$settings\\crun" /v Locked /f >/dev/null 2>&1
w reg delete "$user_once" /v Locked /f >/dev/null 2>&1

echo "== gatewick entries"
reg_set "$settings\\lrun" EntryKept 'C:\kept.exe'
reg_set "$machine_run" EntryKept 'C:\other.exe'
reg_set "$machine_run" EntryNone 'C:\none.exe'
gw entries /csv
check "nothing will be deleted: exit 0" 0 "$code"
check "an entry another command line stands for is kept" "HKEY_LOCAL_MACHINE - run,EntryKept,C:\\other.exe,machine,kept: differs" \
  "$(echo "$out" | grep '^HKEY_LOCAL_MACHINE - run,EntryKept,')"
check "an entry no list names" "HKEY_LOCAL_MACHINE - run,EntryNone,C:\\none.exe,,none" \
  "$(echo "$out" | grep '^HKEY_LOCAL_MACHINE - run,EntryNone,')"
# Paused, the service leaves a listed entry where it is: entries says it
# will go, and exits 5, as a detection script for remediation tools.
svc control gatewicksrv pause >/dev/null
svc wait gatewicksrv 7 10 >/dev/null
block lrun EntryGoes 'C:\goes.exe' "$once"
gw entries /csv
check "something will be deleted: exit 5" 5 "$code"
check "and which" "HKEY_LOCAL_MACHINE - runonce,EntryGoes,C:\\goes.exe,machine,delete" \
  "$(echo "$out" | grep '^HKEY_LOCAL_MACHINE - runonce,EntryGoes,')"
svc control gatewicksrv continue >/dev/null
wait_until 10 reg_lacks "$once" EntryGoes || bad "EntryGoes stayed after the pause"

echo "== audit mode"
# The machine-wide Run key is watched: its marker's line shows the mode in
# force. The user's own places follow at the interval (a second here).
audited() { log_tails | grep -q "^$1(.*) - 監査\$"; }
recent_lines() { log_tails | grep -v '^Bulk' | tail -n 8 | tr '\n' '|'; }
reg_set "$settings" tvark7gatewick_mode audit
block lrun Audited 'C:\audited.exe' "$machine_run"
wait_until 10 audited Audited && ok "a would-be deletion is logged as audited" || bad "no audit line: $(recent_lines)"
block crun AuditMarker 'C:\marker.exe' "$user_run"
wait_until 10 audited AuditMarker && ok "and so in the user's own places" || bad "no audit line for AuditMarker: $(recent_lines)"
gw entries
check "entries: exit 0 in audit mode" 0 "$code"
reg_has "$machine_run" Audited && ok "audit mode deletes nothing" || bad "Audited was deleted in audit mode"
check "logged once, not at every scan" 1 "$(log_tails | grep -c '^Audited(')"
reg_set "$settings" tvark7gatewick_mode enforce
if wait_until 5 reg_lacks "$machine_run" Audited; then ok "enforce deletes it within a second or so"; else bad "Audited stays under enforce"; fi
# A mode that is no word (a REG_DWORD 1, as a policy typed by hand) is
# audit: it deletes nothing.
w reg add "$settings" /v tvark7gatewick_mode /t REG_DWORD /d 1 /f >/dev/null 2>&1
block lrun DwordMode 'C:\dword-mode.exe' "$machine_run"
wait_until 10 audited DwordMode && ok "a REG_DWORD mode audits" || bad "no audit line under a REG_DWORD mode"
reg_has "$machine_run" DwordMode && ok "and deletes nothing" || bad "DwordMode was deleted under a REG_DWORD mode"
w reg delete "$settings" /v tvark7gatewick_mode /f >/dev/null 2>&1
wait_until 5 reg_lacks "$machine_run" DwordMode || bad "DwordMode stayed under enforce"
w reg add "$settings" /v tvark7gatewick_places /t REG_MULTI_SZ /d 'run' /f >/dev/null 2>&1
w reg delete "$machine_run" /v EntryKept /f >/dev/null 2>&1
w reg delete "$machine_run" /v EntryNone /f >/dev/null 2>&1

echo "== installed in a folder no code page but Unicode holds"
# Korean on a Japanese machine: every path must go through the Unicode calls.
korean_unix="$WINEPREFIX/drive_c/도구"
korean_win='C:\도구'
utf16_hex() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | hex; }
svc stop gatewicksrv >/dev/null
mkdir -p "$korean_unix"
cp "$build/gatewicksrv.exe" "$build/gatewick.exe" "$korean_unix/"
svc imagepath gatewicksrv "$(utf16_hex "$korean_win\gatewicksrv.exe")" >/dev/null
w net start gatewicksrv >/dev/null 2>&1
check "it starts from there" 0 $?
check "its image path, quoted, whole" "\"$korean_win\\gatewicksrv.exe\"" "$(svc imagepath gatewicksrv)"
check "the event texts' file, whole" "EventMessageFile=$korean_win\\gatewicksrv.exe" \
  "$(svc values 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\gatewicksrv' | grep '^EventMessageFile=')"
block lrun Korean 'C:\korean.exe' "$machine_run"
korean_logged() { [ -f "$korean_unix/gatewick.log" ] && grep -qa '^.\{20\}Korean(HKEY_LOCAL_MACHINE - run) - ' "$korean_unix/gatewick.log"; }
if wait_until 10 korean_logged; then ok "it deletes and logs beside itself"; else bad "no line in $korean_unix/gatewick.log"; fi
gw log /tail 1
check "gatewick finds that log" "0 Korean(HKEY_LOCAL_MACHINE - run) - 削除" "$code $(echo "$out" | cut -c21-)"
svc stop gatewicksrv >/dev/null
w net start gatewicksrv >/dev/null 2>&1
check "and starts again" 0 $?
svc stop gatewicksrv >/dev/null
svc imagepath gatewicksrv "$(utf16_hex "\"$exe_win\"")" >/dev/null
w net start gatewicksrv >/dev/null 2>&1
check "back in its own folder" 0 $?

echo "== the log renamed while the service holds it, as an administrator archives it"
# Restarted just now: a line of its own shows that the service holds the log.
block lrun BeforeArchive 'C:\before.exe' "$machine_run"
before_archive() { log_tails | grep -q '^BeforeArchive(HKEY_LOCAL_MACHINE - run) - 削除$'; }
wait_until 10 before_archive || bad "no line before the rename"
mv "$log" "$log.archive"
block lrun Archived 'C:\archived.exe' "$machine_run"
if wait_until 5 reg_lacks "$machine_run" Archived && [ -f "$log" ]; then
  ok "the next deletion starts a new gatewick.log"
else
  bad "no new log after the rename"
fi
grep -qa '^.\{20\}Held(HKEY_LOCAL_MACHINE - run)' "$log.archive" && ok "what was written stays in the renamed file" ||
  bad "lines missing from the renamed file"
check "the new log says why it is new, then the deletion" "$(printf '%s\n' 'gatewick.log - 再作成' 'Archived(HKEY_LOCAL_MACHINE - run) - 削除')" \
  "$(iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' | cut -c21-)"
gw log /tail 2
check "gatewick log shows it" "$(hex <"$log")" "$(hex <"$work/out")"
rm -f "$log.archive"

echo "== a long sweep yields to a stop"
# Thousands of listed entries, all present: the sweep takes a while, and a
# stop must not wait for its end.
count=20000
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Hollowfen\\Tvark7\\CurrentVersion\\lrun]\r\n'
  seq -f '"Bulk%05g"="C:\\bulk.exe"' 1 "$count" | sed 's/$/\r/'
  printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n'
  seq -f '"Bulk%05g"="C:\\bulk.exe"' 1 "$count" | sed 's/$/\r/'
} >"$dir_unix/bulk.reg"
svc control gatewicksrv pause >/dev/null
w reg import "$dir_win\\bulk.reg" >/dev/null 2>&1
check "$count entries imported" "$count" "$(w reg query "$machine_run" 2>/dev/null | grep -c Bulk)"
svc control gatewicksrv continue >/dev/null
bulk_deleted() { [ "$(log_tails | grep -c '^Bulk')" -ge 100 ]; }
wait_until 20 bulk_deleted || bad "the bulk sweep did not start"
stop_started=$(date +%s)
pending=$(svc control gatewicksrv stop | awk '{print $1, $6, $7}' | sed 's/[a-z]*=//g')
# The answer is the record as it stands: pending, or on a busy machine
# already stopped, the sweep having yielded in between.
case "$pending" in
  "3 1 5000"|"1 0 0") ok "stop is answered as pending with a checkpoint and a wait hint, or stopped [$pending]" ;;
  *) bad "stop answered with [$pending]" ;;
esac
svc wait gatewicksrv 1 30 >/dev/null
check "stopped" 1 "$(svc query gatewicksrv | record_field state)"
stop_took=$(($(date +%s) - stop_started))
[ "$stop_took" -le 5 ] && ok "stop took $stop_took s, within 5 s" || bad "stop took $stop_took s"
left=$(w reg query "$machine_run" 2>/dev/null | grep -c Bulk)
logged=$(log_tails | grep -c '^Bulk')
[ "$left" -gt 0 ] && ok "the sweep ended early: $left of $count entries wait for the next scan" ||
  bad "the whole sweep ran before the stop"
check "one line for each entry deleted" "$((count - left))" "$logged"
check "every record: own process, exit code 0, accepts stop, pause and continue" "" \
  "$(tr -d '\r' <"$work/records" | grep '^state=' | grep -v 'type=0x10 controls=3 exit=0 specific=0' )"
check "only a pending stop or pause carries a checkpoint or a wait hint" "" \
  "$(tr -d '\r' <"$work/records" | grep '^state=' | grep -vE '^state=(3|6)' | grep -v 'checkpoint=0 hint=0$')"

echo "== uninstall"
gatewicksrv uninstall
check "uninstall exits 0" 0 "$code"
check "uninstall prints its two lines" "$(cp932_hex 'gatewicksrvの登録を解除します。\r\nサービスを削除登録しました。次回起動時に削除されます。\r\n')" "$out"
# Wine may keep a removed service marked for deletion for a moment.
wait_until 10 eval '! w sc query gatewicksrv >/dev/null 2>&1'
gatewicksrv uninstall
check "uninstall again exits 2" 2 "$code"
check "and says the service cannot be opened" "$(cp932_hex 'サービスを開けません。\r\n')" "$err"

[ "$failed" -eq 0 ]
