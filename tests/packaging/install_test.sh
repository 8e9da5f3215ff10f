#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR, as a packager would, and checks
# what was installed: every file and its mode, and the manual pages (linted
# and rendered).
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
pages=$(expected_files | sed -n 's|^usr/share/man/man[0-9]/\(.*\)\.gz$|\1|p')
for name in $pages; do
  program=${name%.*}
  page=$dest/usr/share/man/man${name##*.}/$name.gz
  zcat "$page" | cmp -s - "$source/man/$name" ||
    fail "$name.gz is not man/$name"
  if command -v mandoc >/dev/null; then
    lint=$(mandoc -Tlint -W warning "$page" 2>&1) || fail "mandoc: $lint"
    [ -z "$lint" ] || fail "mandoc -Tlint on $name: $lint"
    mandoc -Tutf8 "$page" | sed 's/.\x08//g' >"$work/rendered"
  else
    echo "mandoc is not installed: $name is not linted" >&2
    zcat "$page" | groff -t -mandoc -Tutf8 -P-cbou -ww 2>"$work/groff" >"$work/rendered"
    [ ! -s "$work/groff" ] || fail "groff on $name: $(cat "$work/groff")"
  fi
  # -t: a page's tables go through tbl, as its first line asks man to.
  if command -v groff >/dev/null; then
    zcat "$page" | groff -t -mandoc -ww -z 2>"$work/groff" || fail "groff on $name failed"
    [ ! -s "$work/groff" ] || fail "groff -ww on $name: $(cat "$work/groff")"
  fi
  { grep -q "^NAME" "$work/rendered" && grep -q "^     $program " "$work/rendered"; } ||
    fail "$name renders without its NAME section"
done

# The installed program runs; the nightly job on sample data is
# nightly_test.sh's.
status=0
LC_ALL=C "${run[@]}" "$dest/usr/bin/qalmaint" >"$work/out" 2>&1 </dev/null || status=$?
[ $status = 2 ] || fail "the installed qalmaint exited $status"

[ "$failures" = 0 ]
echo "install test passed: $(expected_files | wc -l) files"
