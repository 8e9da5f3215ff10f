#!/usr/bin/env bash
# One whole night of the Windows build, qalmaint-nightly.exe under wine, on a
# sample board: its hooks through cmd /c, its log in a folder it makes, and
# the files it leaves those of the Linux commands run by hand on a copy;
# then the restore of that night.
#
#   nightly_wine_test.sh SOURCE-FOLDER WINDOWS-BUILD-FOLDER NATIVE-BUILD-FOLDER
set -euo pipefail
source=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
native=$(cd "$3" && pwd)
build=$native
# shellcheck source=tests/packaging/common.sh
. "$source/tests/packaging/common.sh"
if [ ! -x "$windows/qalmaint-nightly-wine" ]; then
  echo "wine is not installed: the Windows night is not run" >&2
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qalmaint-wine-night-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The same folder as wine's Z: drive names it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

"$native/qalmaint-sample" --users 300 "$work/board" >/dev/null
cp -a "$work/board" "$work/by-hand"
cp -a "$work/board" "$work/original"
(cd "$work/by-hand" && for command in "PURGE /S20 /D90" PACK BIOPACK; do
  # shellcheck disable=SC2086 # the command and its options, split at blanks
  "$native/qalmaint" $command >/dev/null
done)
hooks=$(windows_path "$work/hooks.txt")
printf '[%s]\r\npurge = /S20 /D90\r\nmax_purge = off\r\nbefore = echo stop>>%s\r\nafter = echo start>>%s\r\nhistory = %s\r\n' \
  "$(windows_path "$work/board")" "$hooks" "$hooks" \
  "$(windows_path "$work/history")" >"$work/nightly.conf"
status=0
env -i PATH=/usr/bin:/bin WINEPREFIX="${WINEPREFIX:-$windows/wine-prefix}" \
  "$windows/qalmaint-nightly-wine" -c "$(windows_path "$work/nightly.conf")" \
  -l "$(windows_path "$work/log/nightly.log")" </dev/null >"$work/out" \
  2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "the night under wine exited $status: $(cat "$work/err")"
log=$work/log/nightly.log
[ -f "$log" ] || { fail "the night under wine wrote no log"; exit 1; }
board=$(windows_path "$work/board")
steps=$(sed 's/^[0-9-]*T[0-9:]*[+-][0-9][0-9]:[0-9][0-9] //' "$log" | tr -d '\r' |
  grep -F "$board: " | sed "s|^.*\\\\board: ||" |
  grep -Ev '^ *[0-9]+ - Deleting ' | sed 's/^\(check\|qalmaint [A-Z]*\)[: ].*/\1/; s/^\(kept\) the data files as they were in .*/\1/')
[ "$steps" = "night begins
before: echo stop>>$hooks
kept
check
qalmaint PURGE
check
qalmaint PACK
check
qalmaint BIOPACK
check
after: echo start>>$hooks
night ends: every step ended well" ] || fail "the night's steps under wine:
$steps"
[ "$(tr -d '\r' <"$work/hooks.txt" | tr '\n' ' ')" = "stop start " ] ||
  fail "the hooks ran as: $(cat "$work/hooks.txt")"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/board/$f" "$work/by-hand/$f" ||
    fail "the Windows night's $f is not that of the commands run by hand"
done
# The night kept the files as they were before it.
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  kept=$(find "$work/history" -name "$f")
  { [ -n "$kept" ] && [ "$(wc -l <<<"$kept")" = 1 ] && cmp -s "$kept" "$work/original/$f"; } ||
    fail "the Windows night did not keep $f as it was: ${kept:-none}"
done
# And that night put back under wine: the files as they were before it.
night=$(find "$work/history" -mindepth 2 -maxdepth 2 -type d -printf '%f\n')
status=0
env -i PATH=/usr/bin:/bin WINEPREFIX="${WINEPREFIX:-$windows/wine-prefix}" \
  "$windows/qalmaint-nightly-wine" -c "$(windows_path "$work/nightly.conf")" \
  -l "$(windows_path "$work/log/nightly.log")" --restore "$night" "$board" \
  </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 0 ] || fail "the restore under wine exited $status: $(cat "$work/err")"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/board/$f" "$work/original/$f" ||
    fail "the restore under wine did not put $f back as it was"
done
[ "$(tr -d '\r' <"$work/hooks.txt" | tr '\n' ' ')" = "stop start stop start " ] ||
  fail "the restore's hooks ran as: $(cat "$work/hooks.txt")"
[ "$failures" = 0 ] || { cat "$log" >&2; exit 1; }
echo "Windows night test passed: $(wc -l <"$log") lines of log"
