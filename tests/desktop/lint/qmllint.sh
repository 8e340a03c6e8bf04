#!/bin/sh
# qmllint over the desktop's QML. Fails on what points at a real fault: a
# name not found on a type (a misspelt LKey reads 'Property "X" not found on
# type'), a type or module that cannot be found. Qt 6.4's qmllint also
# warns where its own type data is incomplete (easing curves, QSize, ids seen
# from a Repeater delegate, the enums of the Qt namespace, DelegateChooser's
# base, Connections without its module's type data, the QML tests' own
# module that their program registers); those lines are printed but do not
# fail.
# usage: qmllint.sh <qmllint> <import dir> <file.qml>...
set -u
tool=$1
imports=$2
shift 2
out=$("$tool" --bare -I "$imports" -I "$(dirname "$tool")/../../x86_64-linux-gnu/qt6/qml" "$@" 2>&1)
printf '%s\n' "$out"
if printf '%s\n' "$out" \
  | grep -vE 'not found on type "Qt"|QQmlAbstractDelegateComponent was not found|Connections was not found|Failed to import Quorvane\.Test' \
  | grep -E '^Warning: .*(not found on type|Failed to import|is not a type|Unknown type|could not be resolved|was not found)' >/dev/null; then
  echo "qmllint: faults found" >&2
  exit 1
fi
exit 0
