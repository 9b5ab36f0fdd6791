#!/bin/sh
# Adds to a package built by wixl the checks that must run before anything
# changes (before an installed version is removed), with the companion kept
# in the package's Binary table (custom actions of type 2, which wixl cannot
# make). A check that refuses fails the installation at once, the action's
# name saying why:
#   - IntervalMustBeMilliseconds0To86400000: "interval /check [INTERVAL]";
#   - ANewerVersionIsInstalled: "upgrade /begin [PACKAGEVERSION] [ProductVersion]
#     [ProductCode]", the version the package installed last (its own
#     registry value) against this one (the Installer's own refusal,
#     FindRelatedProducts, misses a newer version under Wine once an upgrade
#     has replaced an older one); when it may go on, it records that this
#     product replaces the installed one, so that the removal of that one
#     keeps the service's registration (gatewicksrv.wxs, RemoveService), and
#     a rollback forgets it again (ForgetReplacing).
# Usage: add_checks.sh PACKAGE COMPANION_EXE
set -eu
package=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Binary"
cp "$2" "$work/Binary/PackageChecker.exe"
cp "$(dirname "$0")/Binary.idt" "$work/"
cd "$work"
msibuild "$package" -i Binary.idt
# add ACTION CONDITION SEQUENCE TARGET [TYPE]
add() {
  msibuild "$package" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', ${5:-2}, 'PackageChecker', '$4')"
  msibuild "$package" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$2', $3)"
}
# After the costing, before InstallValidate and the removal of an installed
# version (RemoveExistingProducts) that may follow it.
add IntervalMustBeMilliseconds0To86400000 'INTERVAL AND NOT REMOVE' 1350 'interval /check "[INTERVAL]"'
add ANewerVersionIsInstalled 'PACKAGEVERSION AND NOT REMOVE' 1360 'upgrade /begin "[PACKAGEVERSION]" "[ProductVersion]" "[ProductCode]"'
# Type 2 + in the script, on rollback only (0x500) + not impersonated (0x800).
add ForgetReplacing 'PACKAGEVERSION AND NOT REMOVE' 1501 'upgrade /end' 3330
