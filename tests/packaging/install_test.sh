#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR, as a packager would, and checks
# what was installed: every file and its mode, the manual pages (linted and
# rendered), and the installed qalmaint running README's nightly crontab line
# on sample data.
#
#   install_test.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
# shellcheck source=tests/packaging/common.sh
. "$source/tests/packaging/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qalmaint-install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/dest

DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log"

installed=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$(expected_files)" ] ||
  fail "installed files differ:
$(diff <(expected_files) <(printf '%s\n' "$installed"))"
while read -r file; do
  want=644
  case $file in usr/bin/*) want=755 ;; esac
  [ ! -e "$dest/$file" ] || [ "$(stat -c %a "$dest/$file")" = $want ] ||
    fail "$file has mode $(stat -c %a "$dest/$file"), not $want"
done < <(expected_files)
doc=$dest/usr/share/doc/qalmaint
cmp -s "$source/README.md" "$doc/README.md" || fail "README.md differs"
cmp -s "$source/LICENSE" "$doc/LICENSE" || fail "LICENSE differs"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright names no licence"
sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /' >"$work/terms"
[ "$(tail -n "$(wc -l <"$work/terms")" "$doc/copyright")" = "$(cat "$work/terms")" ] ||
  fail "copyright does not end with LICENSE's terms"
zcat "$doc/changelog.gz" | head -1 | grep -q '^qalmaint (' ||
  fail "changelog.gz is no Debian changelog"

# Each installed page is the project's page, lints clean and renders.
for program in $(user_programs); do
  page=$dest/usr/share/man/man1/$program.1.gz
  zcat "$page" | cmp -s - "$source/man/$program.1" ||
    fail "$program.1.gz is not man/$program.1"
  if command -v mandoc >/dev/null; then
    lint=$(mandoc -Tlint -W warning "$page" 2>&1) || fail "mandoc: $lint"
    [ -z "$lint" ] || fail "mandoc -Tlint on $program.1: $lint"
    mandoc -Tutf8 "$page" | sed 's/.\x08//g' >"$work/rendered"
  else
    echo "mandoc is not installed: $program.1 is not linted" >&2
    zcat "$page" | groff -mandoc -Tutf8 -P-cbou -ww 2>"$work/groff" >"$work/rendered"
    [ ! -s "$work/groff" ] || fail "groff on $program.1: $(cat "$work/groff")"
  fi
  if command -v groff >/dev/null; then
    zcat "$page" | groff -mandoc -ww -z 2>"$work/groff" || fail "groff on $program.1 failed"
    [ ! -s "$work/groff" ] || fail "groff -ww on $program.1: $(cat "$work/groff")"
  fi
  grep -q "^NAME" "$work/rendered" && grep -q "^     $program " "$work/rendered" ||
    fail "$program.1 renders without its NAME section"
done

# The installed program on sample data, by the README's nightly line, with
# cron's bare environment: the folder, the programs and the log moved into
# the temporary folder, and qalinfo left out where it was not built.
board=$work/board
"$build/qalmaint-sample" --users 300 "$board" >/dev/null
cp "$board/USERS.QAL" "$work/USERS.before"
log=$work/qalmaint.log
read_cron_line
command=${cron_line#30 4 \* \* \*  }
command=${command//\/usr\/bin\//$dest/usr/bin/}
into_board="cd '$board' "
command=${command/cd \/srv\/bbs\/qal /$into_board}
command=${command//\/var\/log\/qalmaint.log/$log}
[ -x "$dest/usr/bin/qalinfo" ] ||
  command=${command/$dest\/usr\/bin\/qalinfo check && /}
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" SHELL=/bin/sh \
  /bin/sh -c "$command") || fail "the crontab line exited $?"

for summary in "Purge completed." "Pack completed." "BioPack completed."; do
  grep -qx "$summary" "$log" || fail "the log lacks \"$summary\""
done
! grep -q $'\r' "$log" || fail "the log holds carriage returns"
! grep -Eq '^[[:blank:]]*[0-9]+([[:blank:]]+[0-9]+ deleted\.)?[[:blank:]]*$' "$log" ||
  fail "the log holds progress counters"
purged=$(sed -n 's/^\([0-9]*\) users were deleted\.$/\1/p' "$log")
[ -n "$purged" ] && [ "$purged" -gt 0 ] &&
  [ "$(grep -Ec '^ *[0-9]+ - Deleting .*\.\.\.$' "$log")" = "$purged" ] ||
  fail "the log does not name each of the ${purged:-?} purged users"
[ "$(stat -c %s "$board/USERS.QAL")" -lt "$(stat -c %s "$work/USERS.before")" ] ||
  fail "PACK did not shrink USERS.QAL"
# Besides the purged users: the commands' summaries, and the report of
# qalinfo check, one line for each of its figures.
[ "$(grep -c . "$log")" -lt $((purged + 60)) ] ||
  fail "the log has more lines than the summaries: $(grep -c . "$log")"

[ "$failures" = 0 ] || { echo "--- the log:" >&2; cat "$log" >&2; exit 1; }
echo "install test passed: $(expected_files | wc -l) files"
