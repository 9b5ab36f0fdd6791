#!/bin/sh
# Adds to a package built by wixl the check of INTERVAL that must run before
# anything changes (before an installed version is removed): the companion
# kept in the package's Binary table, run as "interval /check [INTERVAL]"
# (a custom action of type 2, which wixl cannot make). A value it refuses
# fails the installation at once, the action's name saying why.
# Usage: add_interval_check.sh PACKAGE COMPANION_EXE
set -eu
package=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/Binary"
cp "$2" "$work/Binary/IntervalChecker.exe"
cp "$(dirname "$0")/Binary.idt" "$work/"
action=IntervalMustBeMilliseconds0To86400000
cd "$work"
msibuild "$package" -i Binary.idt
msibuild "$package" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$action', 2, 'IntervalChecker', 'interval /check \"[INTERVAL]\"')"
# After the costing, before InstallValidate and the removal of an installed
# version (RemoveExistingProducts) that follows it.
msibuild "$package" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$action', 'INTERVAL AND NOT REMOVE', 1350)"
