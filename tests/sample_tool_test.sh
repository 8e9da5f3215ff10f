#!/usr/bin/env bash
# The sample tool writes a new chat system only where there is none:
#
#   sample_tool_test.sh [EMULATOR...] QALMAINT-SAMPLE
#
# (the emulator's command words first for a build for another architecture)
#
# It must never overwrite a board's files unless told to with --force, and an
# option it does not know must not become a folder full of data.
set -euo pipefail
sample=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/qalmaint-sample-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# names FOLDER: the names in the folder, sorted, each followed by a blank.
names() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' '
}

# expect STATUS COMMAND...: runs the command, its output in out and err.
expect() {
  local want=$1 got=0
  shift
  "$@" >out 2>err || got=$?
  [ "$got" = "$want" ] || fail "$* exited $got, not $want; stderr: $(cat err)"
}

listing() { find . -path ./out -o -path ./err -o -print | LC_ALL=C sort; }

# Help and usage errors write nothing at all.
expect 0 "${sample[@]}" --help
grep -q '^usage: qalmaint-sample .*FOLDER$' out || fail "--help shows no usage"
[ ! -s err ] || fail "--help wrote to standard error"
for args in "" "--bogus sample" "--users 32768 sample" "--users -1 sample" \
  "--users 12x sample" "--responses 68 sample" "--responses 75 sample" \
  "--blank 101 sample" \
  "--users" "one two"; do
  # shellcheck disable=SC2086
  expect 2 "${sample[@]}" $args
  grep -q '^usage: ' err || fail "'$args' shows no usage on standard error"
done
[ "$(listing)" = "." ] || fail "help or a usage error created: $(listing)"

# A user's answers must fit the entries of an index record: 68 to 75 once
# ran past its end.
expect 2 "${sample[@]}" --users 50 --responses 75 sample
grep -qF -- "--responses takes 0 to 67: a user's answers must fit the 100 entries of an index record" err ||
  fail "--responses 75: $(cat err)"
[ ! -e sample ] || fail "--responses 75 created the folder"
expect 0 "${sample[@]}" --users 50 --responses 67 most
[ "$(stat -c %s most/BIOIDX.QAL)" = $((50 * 400)) ] || fail "--responses 67"
rm -rf most

# A new folder, and an empty one, get the three files at their sizes.
expect 0 "${sample[@]}" --users 40 --responses 3 new/sub
[ "$(cat out)" = "40 users and $(($(stat -c %s new/sub/BIORESP.QAL) / 128)) responses written to new/sub" ] ||
  fail "new folder: $(cat out)"
[ "$(stat -c %s new/sub/USERS.QAL)" = $((40 * 2048)) ] || fail "USERS.QAL size"
[ "$(stat -c %s new/sub/BIOIDX.QAL)" = $((40 * 400)) ] || fail "BIOIDX.QAL size"
mkdir empty
expect 0 "${sample[@]}" --users 0 empty
[ "$(names empty)" = "BIOIDX.QAL BIORESP.QAL USERS.QAL " ] ||
  fail "empty folder: $(names empty)"

# Any one chat file, in any case, and a working file that may be the only copy
# of one, make the tool refuse and leave the folder exactly as it was.
for name in USERS.QAL BIOIDX.QAL BIORESP.QAL users.qal BioResp.Qal USERS.NEW \
  bioidx.new; do
  rm -rf board
  mkdir board
  echo "the board's own data" >"board/$name"
  echo "other" >board/NOTES.TXT
  before=$(cd board && ls -l --time-style=+%s && md5sum ./*)
  expect 1 "${sample[@]}" board
  grep -qF "board already holds $name; give --force" err ||
    fail "$name: $(cat err)"
  [ "$(cd board && ls -l --time-style=+%s && md5sum ./*)" = "$before" ] ||
    fail "$name: the folder changed"
done

# --force replaces them, leaving no second name that differs only in case.
rm -rf board
mkdir board
echo "old" >board/users.qal
echo "old" >board/BIOIDX.QAL
echo "other" >board/NOTES.TXT
expect 0 "${sample[@]}" --force --users 7 board
[ "$(names board)" = "BIOIDX.QAL BIORESP.QAL NOTES.TXT USERS.QAL " ] ||
  fail "--force left: $(names board)"
[ "$(stat -c %s board/USERS.QAL)" = $((7 * 2048)) ] || fail "--force USERS.QAL"
[ "$(stat -c %s board/BIOIDX.QAL)" = $((7 * 400)) ] || fail "--force BIOIDX.QAL"
[ "$(cat board/NOTES.TXT)" = other ] || fail "--force touched another file"

# "--" ends the options: a folder may begin with a dash.
expect 0 "${sample[@]}" --users 1 -- -dash
[ -f -dash/USERS.QAL ] || fail "-- did not end the options"

[ "$failures" = 0 ]
