# shellcheck shell=bash
# Shared by the install and package tests: sourced, not run, after the test
# has set source (the source folder) and build (the build folder).

failures=0

# A build for another architecture runs its programs under an emulator,
# through the script it leaves for that: "${run[@]}" PROGRAM runs either.
run=()
# shellcheck disable=SC2034,SC2154 # the test that sources this sets build, uses run
if [ -x "$build/run-emulated" ]; then
  run=("$build/run-emulated")
fi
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
# the leading slash: nothing else may be installed (the benchmark is for
# developers).
expected_files() {
  {
    local program
    for program in $(user_programs) qalmaint-sample; do
      echo "usr/bin/$program"
      echo "usr/share/man/man1/$program.1.gz"
    done
    for doc in LICENSE README.md changelog.gz copyright; do
      echo "usr/share/doc/qalmaint/$doc"
    done
    # The nightly job comes with qalinfo, whose check it needs.
    if user_programs | grep -qx qalinfo; then
      echo usr/bin/qalmaint-nightly
      echo usr/share/man/man8/qalmaint-nightly.8.gz
      echo usr/lib/systemd/system/qalmaint-nightly.service
      echo usr/lib/systemd/system/qalmaint-nightly.timer
      echo usr/share/doc/qalmaint/examples/qalmaint-nightly.cron
      echo etc/qalmaint/nightly.conf
      echo etc/logrotate.d/qalmaint
    fi
  } | LC_ALL=C sort
}
