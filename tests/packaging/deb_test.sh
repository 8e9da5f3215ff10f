#!/usr/bin/env bash
# Builds the Debian package of a build with CPack and checks it: the control
# fields, every file with its owner and mode, the copyright file, the
# packaged program running, and lintian where it is installed.
#
#   deb_test.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
# shellcheck source=tests/packaging/common.sh
. "$source/tests/packaging/common.sh"
# The package holds both programs, whatever the build folder holds: a build
# without qalinfo makes no package.
user_programs() { printf '%s\n' qalmaint qalinfo; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qalmaint-deb-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -f "$build"/qalmaint_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$build"/qalmaint_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "not one .deb: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
# The build's own architecture, or the one a toolchain file named.
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$arch" ] || arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "qalmaint_${version}_$arch.deb" ] || fail "file name $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qalmaint ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
# Computed from the binaries: the C and C++ runtimes with their versions.
depends=$(field Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends," == *", $library (>= "[0-9]*"),"* ]] ||
    fail "Depends lacks $library: $depends"
done
description=$(field Description)
[ "$(head -1 <<<"$description")" = "user database maintenance for the QAL chat door" ] ||
  fail "Description: $(head -1 <<<"$description")"
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "no long description"

# The same files as an installation, owned by root, with the right modes.
dpkg-deb -c "$deb" >"$work/contents"
files=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$work/contents" | LC_ALL=C sort)
[ "$files" = "$(expected_files)" ] ||
  fail "packaged files differ:
$(diff <(expected_files) <(printf '%s\n' "$files"))"
awk '$2 != "root/root" { print "owner " $2 " of " $6 }
     $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "mode " $1 " of " $6 }
     $1 ~ /^-/ && $6 ~ /usr\/bin\// && $1 != "-rwxr-xr-x" { print "mode " $1 " of " $6 }
     $1 ~ /^-/ && $6 !~ /usr\/bin\// && $1 != "-rw-r--r--" { print "mode " $1 " of " $6 }' \
  "$work/contents" >"$work/bad"
[ ! -s "$work/bad" ] || fail "$(cat "$work/bad")"

dpkg-deb -x "$deb" "$work/root"
cmp -s "$work/root/usr/share/doc/qalmaint/copyright" "$build/copyright" ||
  fail "the packaged copyright is not the build's"
for program in $(user_programs); do
  file "$work/root/usr/bin/$program" | grep -q ', stripped' ||
    fail "$program is not stripped"
done
status=0
LC_ALL=C "${run[@]}" "$work/root/usr/bin/qalmaint" >"$work/out" 2>&1 </dev/null || status=$?
{ [ $status = 2 ] && [ "$(head -1 "$work/out")" = "QALMaint v3.00b - User maintenance utility for QAL v3.00b" ]; } ||
  fail "the packaged qalmaint exited $status: $(head -3 "$work/out")"

LC_ALL=C "${run[@]}" "$work/root/usr/bin/qalinfo" --version >"$work/out" 2>&1 </dev/null ||
  fail "the packaged qalinfo does not run: $(head -3 "$work/out")"

# The log's folder is shipped, for the service's first night.
grep -Eq '^drwxr-xr-x root/root .* \./var/log/qalmaint/$' "$work/contents" ||
  fail "the package ships no /var/log/qalmaint"

# Installed in an empty root of its own by dpkg, its maintainer scripts
# run outside it (DPKG_ROOT): the timer enabled as systemctl enables it, a
# night's log written; then removed, which disables the timer, and purged,
# which leaves no file of the package, no link pointing at nothing, and no
# log.
if [ "$arch" = "$(dpkg --print-architecture)" ] && command -v systemctl >/dev/null; then
  root=$work/dpkg-root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  dpkg_root() {
    dpkg --root="$root" --force-script-chrootless --force-depends \
      --force-not-root --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 ||
      fail "dpkg $*: $(cat "$work/dpkg.log")"
  }
  dpkg_root -i "$deb"
  systemctl --root="$root" enable qalmaint-nightly.timer >/dev/null 2>&1 ||
    fail "the installed timer cannot be enabled"
  wants=$root/etc/systemd/system/timers.target.wants/qalmaint-nightly.timer
  [ -L "$wants" ] || fail "enabling the timer made no link"
  echo night >"$root/var/log/qalmaint/nightly.log"
  dpkg_root -r qalmaint
  { [ ! -e "$wants" ] && [ ! -L "$wants" ]; } || fail "removing the package left the timer enabled"
  [ -e "$root/etc/qalmaint/nightly.conf" ] || fail "removing the package took its configuration"
  dpkg_root -P qalmaint
  left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o \( -type f -o -type l \) -print)
  [ -z "$left" ] || fail "purging the package left: $left"
  [ ! -e "$root/var/log/qalmaint" ] || fail "purging the package left the log"
  dangling=$(find "$root" -xtype l)
  [ -z "$dangling" ] || fail "purging the package left links to nothing: $dangling"
fi

if command -v lintian >/dev/null; then
  # Informational tags are allowed (the README lists them), but for the
  # hardening ones; errors and warnings are not.
  status=0
  lintian --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
    status=$?
  grep -v 'running with root privileges' "$work/lintian" || true
  [ $status = 0 ] || fail "lintian found errors or warnings"
  ! grep -q ' hardening-' "$work/lintian" || fail "lintian finds the programs not hardened"
else
  echo "lintian is not installed: the package is not linted" >&2
fi

[ "$failures" = 0 ]
echo "package test passed: $(basename "$deb")"
