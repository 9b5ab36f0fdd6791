#!/bin/sh
# Reads a built gatewicksrv.msi back with msiinfo: its tables, the service it
# registers, the files it installs and where, and what an upgrade goes by.
# Usage: check_msi.sh MSI ARCH(x86|x64) VERSION
set -u
msi=$1 arch=$2 version=$3
passed=0 failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1"; failed=$((failed + 1)); }
has_row() {  # has_row WHAT TABLE ROW-PATTERN (an extended regular expression, tabs as \t)
  if msiinfo export "$msi" "$2" | tr -d '\r' | grep -qE "$(printf '%b' "$3")"; then ok "$1"; else bad "$1"; fi
}

tables=$(msiinfo tables "$msi" | tr '\n' ' ')
for table in ServiceControl File Component Registry Upgrade CustomAction; do
  case " $tables " in *" $table "*) ok "table $table" ;; *) bad "no table $table" ;; esac
done
# The registration is never the Installer's, which would delete it and make
# it again with the package's settings at every upgrade.
if msiinfo export "$msi" ServiceInstall | tr -d '\r' | sed 1,3d | grep -q .; then
  bad "a ServiceInstall row"
else
  ok "no ServiceInstall row"
fi
# 2|32 stop at install and at removal, waiting; no start, no removal.
has_row "stopped before its files change, at install and at removal" ServiceControl '^gatewicksrv\tgatewicksrv\t34\t\t1\tService$'
has_row "registered (or kept) and started by the companion" CustomAction '^RegisterService\t3090\tgatewick\.exe\tregister(\t|$)'
has_row "after the files, before the interval" InstallExecuteSequence '^RegisterService\tNOT REMOVE\t5850$'
has_row "removed by the service's own uninstall" CustomAction '^RemoveService\t3154\tgatewicksrv\.exe\tuninstall(\t|$)'
has_row "only when the product goes for good" InstallExecuteSequence \
  '^RemoveService\tREMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE AND NOT PACKAGEREPLACING\t2010$'
has_row "the version the package installed, recorded" Registry \
  '\t2\tSoftware\\\\Hollowfen\\\\Gatewick\\\\Package\tProductVersion\t\[ProductVersion\]\tService$'
has_row "and read back" RegLocator '^PackageVersion\t2\tSoftware\\\\Hollowfen\\\\Gatewick\\\\Package\tProductVersion\t'
has_row "as is an upgrade under way" RegLocator '^PackageReplacing\t2\tSoftware\\\\Hollowfen\\\\Gatewick\\\\Package\tReplacing\t'
has_row "gatewicksrv.exe is installed" File '^gatewicksrv\.exe\tService\tgatewicksrv\.exe\t'
has_row "gatewick.exe is installed" File '^gatewick\.exe\tCompanion\tgatewick\.exe\t'
if [ "$arch" = x64 ]; then folder=ProgramFiles64Folder; else folder=ProgramFilesFolder; fi
has_row "in Program Files\\Gatewick ($folder)" Directory "^INSTALLDIR\t$folder\tGatewick$"
has_row "per machine" Property '^ALLUSERS\t1$'
has_row "version $version" Property "^ProductVersion\t$version$"
has_row "a fixed upgrade code" Property '^UpgradeCode\t\{8e3f2a61-0c7d-4b9e-a5d2-3f6b1e9c7a40\}$'
has_row "older versions are upgraded" Upgrade '^\{8E3F2A61-0C7D-4B9E-A5D2-3F6B1E9C7A40\}\t\t'"$version"'\t\t1\t\tWIX_UPGRADE_DETECTED$'
has_row "newer versions refuse the downgrade" Upgrade '^\{8E3F2A61-0C7D-4B9E-A5D2-3F6B1E9C7A40\}\t'"$version"'\t\t\t2\t\tWIX_DOWNGRADE_DETECTED$'
has_row "the event source's message file" Registry \
  'SYSTEM\\\\CurrentControlSet\\\\Services\\\\EventLog\\\\Application\\\\gatewicksrv\tEventMessageFile\t\[#gatewicksrv\.exe\]'
has_row "the event source's types" Registry 'gatewicksrv\tTypesSupported\t#7\t'
has_row "INTERVAL through the companion" CustomAction '^SetInterval\t[0-9]+\tgatewick\.exe\tinterval "\[INTERVAL\]"'
has_row "INTERVAL checked by the companion kept in the package" CustomAction \
  '^IntervalMustBeMilliseconds0To86400000\t2\tPackageChecker\tinterval /check "\[INTERVAL\]"'
has_row "the companion kept in the package" Binary '^PackageChecker\t'
has_row "INTERVAL checked before the old version goes" InstallExecuteSequence \
  '^IntervalMustBeMilliseconds0To86400000\tINTERVAL AND NOT REMOVE\t1350$'
has_row "a newer version installed refuses the package, by the companion" CustomAction \
  '^ANewerVersionIsInstalled\t2\tPackageChecker\tupgrade /begin "\[PACKAGEVERSION\]" "\[ProductVersion\]" "\[ProductCode\]"'
has_row "before the old version goes" InstallExecuteSequence '^ANewerVersionIsInstalled\tPACKAGEVERSION AND NOT REMOVE\t1360$'
has_row "a rollback forgets the upgrade under way" CustomAction '^ForgetReplacing\t3330\tPackageChecker\tupgrade /end(\t|$)'
has_row "from the start of the script" InstallExecuteSequence '^ForgetReplacing\tPACKAGEVERSION AND NOT REMOVE\t1501$'
has_row "the old version goes before the new one comes" InstallExecuteSequence '^RemoveExistingProducts\t\t1401$'
case "$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')" in
  "$( [ "$arch" = x64 ] && echo 'x64;1033' || echo 'Intel;1033')") ok "platform $arch" ;;
  *) bad "platform is not $arch" ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
