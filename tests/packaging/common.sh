# shellcheck shell=bash
# Shared by the install and package tests: sourced, not run, after the test
# has set source (the source folder) and build (the build folder).

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The programs the build made for users: qalinfo is one when it was built,
# wherever in the build folder it was (CPack's own copies aside).
user_programs() {
  echo qalmaint
  if [ -n "$(find "$build" \( -name CMakeFiles -o -name _CPack_Packages \) \
    -prune -o -type f -name qalinfo -perm -u+x -print)" ]; then
    echo qalinfo
  fi
}

# Every file an installation under the prefix /usr holds, sorted, without
# the leading slash: nothing else may be installed (the sample tool and the
# benchmark are for developers).
expected_files() {
  {
    local program
    for program in $(user_programs); do
      echo "usr/bin/$program"
      echo "usr/share/man/man1/$program.1.gz"
    done
    for doc in LICENSE README.md changelog.gz copyright; do
      echo "usr/share/doc/qalmaint/$doc"
    done
  } | LC_ALL=C sort
}

# The nightly crontab line as the manual page shows it, with the page's
# escapes undone, and as the README shows it: they must be the same line.
# Sets cron_line.
read_cron_line() {
  local readme
  cron_line=$(grep '^30 4 \* \* \* ' "$source/man/qalmaint.1" | sed 's/\\e/\\/g')
  readme=$(grep '^30 4 \* \* \* ' "$source/README.md")
  [ -n "$cron_line" ] || fail "no crontab line in qalmaint(1)"
  [ "$cron_line" = "$readme" ] ||
    fail "the README's crontab line is not qalmaint(1)'s:
$readme
$cron_line"
}
