#!/usr/bin/env bash
# The installed qalmaint-nightly, run as cron runs it (a bare environment,
# no terminal, no shell) on sample boards in a temporary folder: a clean night and the
# night after, each failure it reports with its status, its line on
# standard error and no further step, each configuration it refuses, the
# one BIOPACK ALL of a night, the log and the dry run. Then the installed systemd units,
# verified by systemd-analyze.
#
#   nightly_test.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
# shellcheck source=tests/packaging/common.sh
. "$source/tests/packaging/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/qalmaint-nightly-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log"
bin=$dest/usr/bin
nightly=$bin/qalmaint-nightly
if [ ! -x "$bin/qalinfo" ]; then
  echo "qalinfo was not built: there is no nightly job to test" >&2
  exit 0
fi

# night CONF ARGS...: the installed job under cron's environment, without a
# terminal or a session of its own; sets status, and out and err hold what
# it wrote.
night() {
  local conf=$1
  shift
  status=0
  (cd "$work" && setsid -w env -i PATH=/usr/bin:/bin "$nightly" \
    -c "$conf" "$@" </dev/null >"$work/out" 2>"$work/err") || status=$?
}

# board NAME ARGS...: a sample board (qalmaint-sample's arguments), its
# hooks' record beside it.
board() {
  local name=$1
  shift
  "$build/qalmaint-sample" "$@" "$work/$name" >/dev/null
}

# board_conf NAME: the night's configuration of the board NAME, in
# $work/NAME.conf: the purge of every night here, then the lines of
# standard input.
board_conf() {
  {
    printf '[%s]\npurge = /S20 /D90\nmax_purge = off\n' "$work/$1"
    cat
  } >"$work/$1.conf"
}

# Every file of a board with its inode and contents, to tell what a night
# left alone.
snapshot() {
  (cd "$work/$1" && for f in *; do
    printf '%s %s %s\n' "$f" "$(stat -c %i "$f")" "$(md5sum <"$f")"
  done)
}

expect_status() {
  [ "$status" = "$1" ] || fail "$2: exit status $status, not $1 (stderr: $(cat "$work/err"))"
}

expect_err() {
  [ "$(cat "$work/err")" = "$1" ] || fail "$2: standard error is
$(cat "$work/err")
not
$1"
}

# The log lines after the time stamp and the folder, of one folder.
steps_of() {
  sed -n "s|^[0-9-]*T[0-9:]*[+-][0-9][0-9]:[0-9][0-9] $1: ||p" "$work/out"
}

# logged DIR GREP-ARGS...: whether the folder's log lines hold a match.
logged() {
  local dir=$1
  shift
  steps_of "$dir" >"$work/lines"
  grep -q "$@" "$work/lines"
}

# --- a clean night, and the night after ---------------------------------

board clean --users 300
# A user named "12" whom the purge blanks, and who must stay in the log. He
# is made the last user, so that PURGE's counter after him is ended by its
# closing line rather than written over.
preview=$("$bin/qalinfo" -C "$work/clean" purge /S20 /D90 --format=csv)
record=$(sed -n '$s/,.*//p' <<<"$preview")
purged=$(($(wc -l <<<"$preview") - 1))
truncate -s $(((record + 1) * 2048)) "$work/clean/USERS.QAL"
truncate -s $(((record + 1) * 400)) "$work/clean/BIOIDX.QAL"
for offset in 0 41; do
  printf '12\0' | dd of="$work/clean/USERS.QAL" bs=1 \
    seek=$((record * 2048 + offset)) conv=notrunc status=none
done
blank=$("$bin/qalinfo" -C "$work/clean" check --format=csv |
  sed -n 's/^blank_users,\([0-9]*\)\r$/\1/p')
# The same commands by hand, in another copy: PURGE, PACK, and the one
# BIOPACK run that a board of this size takes.
cp -a "$work/clean" "$work/by-hand"
figure() {
  "$bin/qalinfo" -C "$work/by-hand" check --format=csv | sed -n "s/^$1,\([0-9]*\)\r\$/\1/p"
}
(cd "$work/by-hand" && "$bin/qalmaint" PURGE /S20 /D90 >/dev/null &&
  "$bin/qalmaint" PACK >/dev/null)
unused=$(figure unused_responses)
[ "$(figure biopack_runs)" = 1 ] || fail "the clean board takes $(figure biopack_runs) BIOPACK runs"
(cd "$work/by-hand" && "$bin/qalmaint" BIOPACK >/dev/null)
cat >"$work/clean.conf" <<EOF
# the board
[$work/clean]   # its folder
purge = /S20 /D90
# The sample board's purge takes a quarter of its users.
max_purge = 30%
before = echo stop >>'$work/clean.hooks'
after=echo start >>'$work/clean.hooks'
EOF
night "$work/clean.conf"
expect_status 0 "a clean night"
expect_err "" "a clean night"
! grep -Evq "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} $work/clean: ." "$work/out" ||
  fail "a line of the log is not dated and of the folder: $(grep -Ev "^[0-9-]+T[0-9:+-]+ $work/clean: ." "$work/out" | head -1)"
! grep -q $'[\r\b]' "$work/out" || fail "the log holds a counter's carriage return or backspace"
! logged "$work/clean" -E '^ *[0-9]+([[:blank:]]+[0-9]+ deleted\.)?$' ||
  fail "the log holds a bare counter"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/clean/$f" "$work/by-hand/$f" ||
    fail "the night's $f is not that of the commands run by hand"
done
[ "$(cat "$work/clean.hooks")" = "stop
start" ] || fail "the hooks ran as: $(cat "$work/clean.hooks")"
steps_of "$work/clean" | grep -E '^(qalmaint |check:|before|after|night)' |
  sed 's/^check: .*/check/; s/^\(qalmaint [^:]*\): .*/\1/' >"$work/steps"
[ "$(cat "$work/steps")" = "night begins
before: echo stop >>'$work/clean.hooks'
check
qalmaint PURGE /S20 /D90
check
qalmaint PACK
check
qalmaint BIOPACK ALL
check
after: echo start >>'$work/clean.hooks'
night ends: every step ended well" ] || fail "the clean night's steps:
$(cat "$work/steps")"
logged "$work/clean" -x "qalmaint PURGE /S20 /D90: $purged users were deleted. Purge completed." ||
  fail "the log lacks PURGE's summary of $purged users"
[ "$(steps_of "$work/clean" | grep -Ec '^ *[0-9]+ - Deleting .*\.\.\.$')" = "$purged" ] ||
  fail "the log does not name each of the $purged purged users"
logged "$work/clean" -Ex " *$record - Deleting 12 \(12\)\.\.\." ||
  fail "the log lost the user named 12"
for summary in "PACK: $((blank + purged)) empty user records were removed. Pack completed." \
  "BIOPACK ALL: $unused unused response records were removed. BioPack completed."; do
  logged "$work/clean" -x "qalmaint $summary" || fail "the log lacks \"qalmaint $summary\""
done
cp "$work/out" "$work/first-night.log"

snapshot clean >"$work/before"
night "$work/clean.conf"
expect_status 0 "the night after"
expect_err "" "the night after"
[ "$(snapshot clean)" = "$(cat "$work/before")" ] ||
  fail "the night after, with nothing to remove, replaced a file"
! grep -Eq ': qalmaint (PACK|BIOPACK)[ :]' "$work/out" ||
  fail "the night after ran PACK or BIOPACK with nothing to remove"

# -l appends: two nights, one log, nothing on standard output; the log's
# folder is made where it is missing.
night "$work/clean.conf" -l "$work/logs/qalmaint/nightly.log"
night "$work/clean.conf" -l "$work/logs/qalmaint/nightly.log"
expect_status 0 "-l"
[ ! -s "$work/out" ] || fail "-l: the log went to standard output too"
[ "$(grep -c ': night begins$' "$work/logs/qalmaint/nightly.log")" = 2 ] ||
  fail "-l: the file does not hold both nights"

# Run as root on a board of the chat's own user: the hooks run as root, to
# stop the chat; the commands work as the board's owner, whose files stay
# his.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  board owned --users 300
  chown -R nobody: "$work/owned"
  board_conf owned <<EOF
before = id -un
EOF
  night "$work/owned.conf"
  expect_status 0 "a board of another user"
  logged "$work/owned" -x 'before output: root' || fail "the before hook did not run as root"
  logged "$work/owned" '^qalmaint PACK: ' || fail "PACK did not run on the other user's board"
  [ "$(stat -c %U "$work/owned"/* | sort -u)" = nobody ] ||
    fail "the files of another user's board changed owner: $(ls -l "$work/owned")"

  # A board under the chat user's own folder is his night's as any other;
  # the link he puts in its place, to a board that only root may reach, is
  # not followed, and that board is left alone.
  mkdir "$work/home"
  board home/board --users 300
  chown -R nobody: "$work/home"
  board hidden --users 300
  chmod 700 "$work/hidden"
  snapshot hidden >"$work/hidden.before"
  cat >"$work/home.conf" <<EOF
[$work/home/board]
purge = /S20 /D90
max_purge = off
EOF
  night "$work/home.conf"
  expect_status 0 "a board under the chat user's folder"
  logged "$work/home/board" '^qalmaint PACK: ' ||
    fail "PACK did not run on the board under the chat user's folder"
  mv "$work/home/board" "$work/home/board.old"
  ln -s "$work/hidden" "$work/home/board"
  chown -h nobody: "$work/home/board"
  night "$work/home.conf"
  expect_status 4 "a board replaced by the chat user's link"
  grep -qF "the check failed with status 4: cannot enter $work/home/board: it leads through a symbolic link that is not trusted" "$work/err" ||
    fail "the planted link is not named: $(cat "$work/err")"
  snapshot hidden | cmp -s - "$work/hidden.before" ||
    fail "the night changed the board that the planted link leads to"
fi

# A folder on a file system that is read only for the job, as one left out
# of the service's ReadWritePaths= is: one line names the drop-in, and no
# hook runs. A mount namespace of its own makes it so.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  board readonly --users 30
  cat >"$work/readonly.conf" <<EOF
[$work/readonly]
before = echo before >>'$work/readonly.hooks'
EOF
  status=0
  # shellcheck disable=SC2016 # the inner shell expands its arguments
  unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    exec env -i PATH=/usr/bin:/bin "$2" -c "$3"' sh "$work/readonly" "$nightly" \
    "$work/readonly.conf" </dev/null >"$work/out" 2>"$work/err" || status=$?
  expect_status 1 "a read-only folder"
  expect_err "qalmaint-nightly: $work/readonly: the folder is on a file system that is read only for the job; under the systemd service, add it to ReadWritePaths= with systemctl edit qalmaint-nightly, and nothing runs in it until then" "a read-only folder"
  [ ! -e "$work/readonly.hooks" ] || fail "a read-only folder: the before hook ran"
fi

# --- the dry run --------------------------------------------------------

board dry --users 300
snapshot dry >"$work/before"
cat >"$work/dry.conf" <<EOF
[$work/dry]
purge = /S20 /D90
before = echo stop >>'$work/dry.hooks'
EOF
night "$work/dry.conf" -n
expect_status 0 "the dry run"
expect_err "" "the dry run"
[ "$(snapshot dry)" = "$(cat "$work/before")" ] || fail "the dry run changed a file"
[ ! -e "$work/dry.hooks" ] || fail "the dry run ran a hook"
[ "$(ls "$work/dry")" = "$(printf 'BIOIDX.QAL\nBIORESP.QAL\nUSERS.QAL')" ] ||
  fail "the dry run left files: $(ls "$work/dry")"
logged "$work/dry" -x 'would run: qalmaint PURGE /S20 /D90' ||
  fail "the dry run does not show PURGE"
logged "$work/dry" -x 'would run if needed after PURGE: qalmaint PACK' ||
  fail "the dry run does not show PACK as needed after PURGE"
logged "$work/dry" -x 'would run if needed after PURGE: qalmaint BIOPACK ALL, once' ||
  fail "the dry run does not show BIOPACK ALL as needed after PURGE"
preview=$(env -i PATH=/usr/bin:/bin "$bin/qalinfo" -C "$work/dry" purge /S20 /D90 |
  sed 's/^/PURGE would blank: /')
steps_of "$work/dry" >"$work/lines"
[ "$(grep '^PURGE would blank: ' "$work/lines")" = "$preview" ] ||
  fail "the dry run does not show qalinfo's preview of PURGE"

# --- the command line ---------------------------------------------------

for option in -h --help; do
  night "$work/clean.conf" "$option"
  expect_status 0 "$option"
  [ "$(head -1 "$work/out")" = "usage: qalmaint-nightly [-n] [-c FILE] [-l FILE] [--allow-clock-ahead] [--allow-large-purge]" ] ||
    fail "$option: $(head -1 "$work/out")"
  grep -q '^  -n ' "$work/out" || fail "$option does not explain -n"
done
night "$work/clean.conf" --version
expect_status 0 "--version"
grep -Eqx 'qalmaint-nightly [0-9]+\.[0-9]+\.[0-9]+' "$work/out" || fail "--version: $(cat "$work/out")"
for option in --bogus -x; do
  night "$work/clean.conf" "$option"
  expect_status 2 "$option"
  [ "$(head -1 "$work/err")" = "qalmaint-nightly: unknown option $option" ] ||
    fail "$option: $(cat "$work/err")"
done
night "$work/clean.conf" extra
expect_status 2 "an argument"

# --- failures -----------------------------------------------------------

# Each case: a board, a change to it, its before hook, the status and the
# line on standard error (@D@ stands for the board's folder). The hooks
# record that they ran: after must run whenever before did, unless the data
# files are half replaced (then want_hooks is "before ").
failure_case() {
  local name=$1 spoil=$2 before=$3 want_status=$4 want_err=$5
  local want_hooks=${6:-before after }
  local d=$work/$name
  board "$name" --users 300
  (cd "$d" && eval "$spoil")
  snapshot "$name" >"$work/before"
  cat >"$d.conf" <<EOF
[$d]
purge = /S20 /D90
max_purge = off
before = $before
after = echo after >>'$d.hooks'
EOF
  night "$d.conf"
  expect_status "$want_status" "$name"
  expect_err "${want_err//@D@/$d}" "$name"
  [ "$(tr '\n' ' ' <"$d.hooks" 2>/dev/null)" = "$want_hooks" ] ||
    fail "$name: the hooks ran as: $(tr '\n' ' ' <"$d.hooks" 2>/dev/null)"
  ! grep -q ': qalmaint ' "$work/out" || fail "$name: a command ran after the failure"
  [ "$(snapshot "$name")" = "$(cat "$work/before")" ] || fail "$name: a file changed"
  logged "$d" '^FAILED: ' || fail "$name: the log does not say what failed"
}

# The hook's $PWD is the folder's, when the job runs it there.
# shellcheck disable=SC2016
hook='echo before >>"$PWD.hooks"'
failure_case problem 'truncate -s +10 BIOIDX.QAL' "$hook" 4 \
  'qalmaint-nightly: @D@: the check found a problem: BIOIDX.QAL ends in a partial record of 10 bytes; nothing more runs in this folder'

# Half replaced without a record of it (by hand, or by an older qalmaint):
# the chat is not started on it.
failure_case waiting 'mv USERS.QAL USERS.NEW && mv BIOIDX.QAL BIOIDX.NEW' "$hook" 5 \
  'qalmaint-nightly: @D@: USERS.NEW waits to be renamed to USERS.QAL, and qalmaint cannot finish the replacement; to finish the replacement: mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL; then run the command again. Nothing more runs in this folder, and the after hook does not run.' \
  'before '
[ "$(ls "$work/waiting")" = "$(printf 'BIOIDX.NEW\nBIORESP.QAL\nUSERS.NEW')" ] ||
  fail "waiting: the job touched the waiting files: $(ls "$work/waiting")"
logged "$work/waiting" -x 'qalmaint: to finish the replacement: mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL; then run the command again.' ||
  fail "waiting: the log lacks the renames"
logged "$work/waiting" -x 'after: not run, since the data files are half replaced' ||
  fail "waiting: the log does not say why after did not run"

# A PACK that failed between its two deletions (strace makes the second one
# fail), as the night before may have left it: the job finishes the
# replacement before anything else, and the night goes on. Where the chat
# made itself an empty user file meanwhile, nothing changes, the status is
# 5 and the chat is not started again. The line is run later by eval, so
# its variables are expanded then, in the folder it is run in.
# shellcheck disable=SC2016
stop_pack='strace -qq -o /dev/null -e trace=unlink -e inject=unlink:error=EIO:when=2 "$bin/qalmaint" PACK >/dev/null 2>&1 || :'
board finished --users 300
cp -a "$work/finished" "$work/finished-whole"
(cd "$work/finished-whole" && "$bin/qalmaint" PACK >/dev/null)
(cd "$work/finished" && eval "$stop_pack")
if [ "$(ls "$work/finished")" = "$(printf 'BIOIDX.NEW\nBIOIDX.QAL\nBIORESP.QAL\nQALMAINT.JNL\nUSERS.NEW')" ]; then
  d=$work/finished
  printf '[%s]\npack = no\nbiopack = no\nbefore = %s\nafter = %s\n' "$d" \
    "echo before >>'$d.hooks'" "echo after >>'$d.hooks'" >"$d.conf"
  night "$d.conf"
  expect_status 0 "finished"
  expect_err "" "finished"
  [ "$(tr '\n' ' ' <"$d.hooks")" = "before after " ] ||
    fail "finished: the hooks ran as: $(tr '\n' ' ' <"$d.hooks")"
  logged "$d" -x 'qalmaint: finished the replacement that an earlier run had begun: USERS.NEW to USERS.QAL, BIOIDX.NEW to BIOIDX.QAL.' ||
    fail "finished: the log does not say that the replacement was finished"
  for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
    cmp -s "$d/$f" "$work/finished-whole/$f" || fail "finished: $f is not what a whole PACK leaves"
  done
  [ "$(ls "$d")" = "$(printf 'BIOIDX.QAL\nBIORESP.QAL\nUSERS.QAL')" ] ||
    fail "finished: the folder holds $(ls "$d")"

  failure_case emptied "$stop_pack; : >USERS.QAL" "$hook" 5 \
    'qalmaint-nightly: @D@: USERS.NEW waits to be renamed to USERS.QAL, and qalmaint cannot finish the replacement; to finish it by hand, once you know which files to keep: mv USERS.NEW USERS.QAL; mv BIOIDX.NEW BIOIDX.QAL; rm QALMAINT.JNL; Nothing more runs in this folder, and the after hook does not run.' \
    'before '
  logged "$work/emptied" -x 'qalmaint: USERS.QAL (0 bytes, 0 records) is not the old file the replacement began to delete (614400 bytes, 300 records): another file stands there' ||
    fail "emptied: the log does not say which file is which"
else
  echo "strace cannot make a system call fail here: no night after an interrupted PACK" >&2
fi

failure_case before-fails ':' "$hook; exit 3" 1 \
  "qalmaint-nightly: @D@: the before hook failed with status 3: $hook; exit 3"

# A command that fails: a folder where PACK's working file cannot be made.
board pack-fails --users 300
mkdir "$work/pack-fails/USERS.NEW"
cat >"$work/pack-fails.conf" <<EOF
[$work/pack-fails]
pack = CLEARSTATUS
after = echo after >>'$work/pack-fails.hooks'
EOF
night "$work/pack-fails.conf"
expect_status 1 "pack-fails"
expect_err "qalmaint-nightly: $work/pack-fails: qalmaint PACK failed with status 1: Can't open USERS.NEW!  Aborting... qalmaint: USERS.NEW in $work/pack-fails: File exists" "pack-fails"
[ "$(cat "$work/pack-fails.hooks")" = after ] || fail "pack-fails: after did not run"
! grep -q ': qalmaint BIOPACK' "$work/out" || fail "pack-fails: BIOPACK ran after PACK failed"

# A folder another QALMaint holds, for longer than busy_wait.
# This shell holds the lock, as a writing command does, until it lets go.
board busy --users 300
exec 9<"$work/busy"
flock -n 9 || fail "busy: the folder cannot be locked"
cat >"$work/busy.conf" <<EOF
[$work/busy]
busy_wait = 1
after = echo after >>'$work/busy.hooks'
EOF
night "$work/busy.conf"
exec 9<&-
expect_status 3 "busy"
expect_err "qalmaint-nightly: $work/busy: the folder stayed locked by another QALMaint for 1s: qalmaint --finish-replacement did not run" "busy"
[ "$(cat "$work/busy.hooks")" = after ] || fail "busy: after did not run"

# Two folders: the first fails, the second has its night, and the status is
# the first failure's.
cat "$work/problem.conf" "$work/clean.conf" >"$work/two.conf"
rm -f "$work/problem.hooks"
night "$work/two.conf"
expect_status 4 "two folders"
grep -q "$work/clean: night ends: every step ended well" "$work/out" ||
  fail "two folders: the second folder's night did not run"

# --- one BIOPACK ALL where plain BIOPACK takes three runs ---------------

board three --users 1800 --responses 12 --blank 0
cat >"$work/three.conf" <<EOF
[$work/three]
purge = /S65535 /D0
max_purge = 100%
EOF
cp -a "$work/three" "$work/three-by-hand"
(cd "$work/three-by-hand" && "$bin/qalmaint" PURGE /S65535 /D0 >/dev/null &&
  "$bin/qalmaint" PACK >/dev/null)
three_figure() {
  "$bin/qalinfo" -C "$work/three-by-hand" check --format=csv | sed -n "s/^$1,\([0-9]*\)\r\$/\1/p"
}
unused=$(three_figure unused_responses)
[ "$(three_figure biopack_runs)" = 3 ] || fail "the three-run board takes $(three_figure biopack_runs) BIOPACK runs"
for run in 1 2 3; do
  (cd "$work/three-by-hand" && "$bin/qalmaint" BIOPACK >/dev/null 2>&1) ||
    fail "BIOPACK run $run by hand failed"
done
[ "$(three_figure unused_responses)" = 0 ] || fail "three BIOPACK runs by hand left unused responses"
night "$work/three.conf"
expect_status 0 "a night of three BIOPACK runs' work"
expect_err "" "a night of three BIOPACK runs' work"
[ "$(grep -c ': qalmaint BIOPACK' "$work/out")" = 1 ] ||
  fail "the night ran BIOPACK $(grep -c ': qalmaint BIOPACK' "$work/out") times, not once"
logged "$work/three" -x "qalmaint BIOPACK ALL: $unused unused response records were removed. BioPack completed." ||
  fail "the log lacks BIOPACK ALL's summary of $unused responses"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/three/$f" "$work/three-by-hand/$f" ||
    fail "the night's $f is not that of three BIOPACK runs by hand"
done

# --- the words of pack and biopack --------------------------------------

# Each: pack's and biopack's lines, and whether PACK and BIOPACK run on a
# board with blank users and unused responses.
while IFS='|' read -r lines runs; do
  board words --users 300
  printf '[%s]\n%b\n' "$work/words" "$lines" >"$work/words.conf"
  night "$work/words.conf"
  expect_status 0 "$lines"
  ran=$(steps_of "$work/words" | sed -n 's/^qalmaint \([A-Z]*\).*/\1/p' | tr '\n' ' ')
  [ "$ran" = "$runs" ] || fail "$lines: ran $ran, not $runs"
  rm -rf "$work/words"
done <<'EOF'
pack = off\nbiopack = Off|
pack = No\nbiopack = FALSE|
pack = TRUE\nbiopack = on|PACK BIOPACK 
pack = Yes\nbiopack = no|PACK 
pack = false\nbiopack = true|BIOPACK 
pack_options = CLEARSTATUS\nbiopack = no|PACK 
EOF

# --- a night that looks wrong -------------------------------------------

# The share: the sample board's PURGE takes a quarter of its users, more
# than the 10 % allowed by default. Nothing changes, after runs, and one
# line says why and what to set; --allow-large-purge passes it once.
board share --users 300
snapshot share >"$work/before"
cat >"$work/share.conf" <<EOF
[$work/share]
purge = /S20 /D90
after = echo after >>'$work/share.hooks'
EOF
share=$("$bin/qalinfo" -C "$work/share" purge /S20 /D90 --format=csv | tail -n +2 | wc -l)
live=$("$bin/qalinfo" -C "$work/share" users --format=csv | tail -n +2 | wc -l)
night "$work/share.conf"
expect_status 4 "a share above max_purge"
expect_err "qalmaint-nightly: $work/share: PURGE would take $share of the $live users that are not blank, more than max_purge = 10% ($((live / 10))); look at them with qalinfo purge, then run once with --allow-large-purge, or set a larger max_purge" "a share above max_purge"
[ "$(snapshot share)" = "$(cat "$work/before")" ] || fail "a share above max_purge: a file changed"
[ "$(cat "$work/share.hooks")" = after ] || fail "a share above max_purge: after did not run"
night "$work/share.conf" -n
expect_status 0 "the dry run of a share above max_purge"
logged "$work/share" -x "PURGE would take $share of the $live users that are not blank (max_purge = 10%: $((live / 10)))" ||
  fail "the dry run does not show PURGE's share"
night "$work/share.conf" --allow-large-purge
expect_status 0 "--allow-large-purge"
logged "$work/share" -x "qalmaint PURGE /S20 /D90: $share users were deleted. Purge completed." ||
  fail "--allow-large-purge: PURGE did not run"

# The clock: every user last came in on 1 January 2020, years before
# today's date, as a clock set years ahead shows it.
board clock --users 300
python3 - "$work/clock/USERS.QAL" <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as users:
    data = bytearray(users.read())
    for at in range(0, len(data) - 2047, 2048):
        data[at + 917:at + 921] = struct.pack("<hbb", 2020, 1, 1)
    users.seek(0)
    users.write(data)
EOF
snapshot clock >"$work/before"
board_conf clock </dev/null
night "$work/clock.conf"
expect_status 4 "a clock ahead"
grep -Eqx "qalmaint-nightly: $work/clock: the clock looks wrong: today, [0-9-]+, is [0-9]+ days after the newest last entry in USERS.QAL \(2020-01-01\), more than clock_slack = 60; set the clock, or, where nobody has come in for that long, run once with --allow-clock-ahead \(clock_slack = off turns the check off\)" "$work/err" ||
  fail "a clock ahead: standard error is $(cat "$work/err")"
[ "$(snapshot clock)" = "$(cat "$work/before")" ] || fail "a clock ahead: a file changed"
night "$work/clock.conf" -n
logged "$work/clock" -E '^the newest last entry in USERS.QAL is 2020-01-01, [0-9]+ days before today' ||
  fail "the dry run does not show the newest last entry"
night "$work/clock.conf" --allow-clock-ahead
expect_status 0 "--allow-clock-ahead"
logged "$work/clock" '^qalmaint PURGE /S20 /D90: ' || fail "--allow-clock-ahead: PURGE did not run"
printf 'clock_slack = off\n' >>"$work/clock.conf"
board clock --users 300 --force
night "$work/clock.conf"
expect_status 0 "clock_slack = off"

# --- names that try to reach the log raw --------------------------------

# A purged user whose name holds a terminal's title sequence and bell, and
# whose handle forges a summary line after a line end and a carriage return.
board names --users 300
record=$("$bin/qalinfo" -C "$work/names" purge /S20 /D90 --format=csv | sed -n '2s/,.*//p')
printf '\033]0;owned\007\033[2J' | dd of="$work/names/USERS.QAL" bs=1 \
  seek=$((record * 2048)) conv=notrunc status=none
printf 'x\r\n31337 users were deleted.\0' | dd of="$work/names/USERS.QAL" bs=1 \
  seek=$((record * 2048 + 41)) conv=notrunc status=none
board_conf names </dev/null
night "$work/names.conf"
expect_status 0 "names with control bytes"
! grep -q $'[\033\007\r]' "$work/out" || fail "a name's control bytes reached the log raw"
! grep -Ev "^[0-9-]+T[0-9:+-]+ $work/names: ." "$work/out" | grep -q . ||
  fail "a name started a line of the log: $(grep -Ev "^[0-9-]+T[0-9:+-]+ $work/names: ." "$work/out" | head -1)"
logged "$work/names" -Fx "$(printf '%5d' "$record") - Deleting \\x1B]0;owned\\x07\\x1B[2J (x\\x0D\\x0A31337 users were deleted.)..." ||
  fail "the log does not show the names as qalinfo's table does: $(grep -F ' - Deleting \x1B' "$work/out")"

# --- stops: a signal, a hook that hangs, a hook that says too much ------

# A qalmaint that takes long, beside a copy of the job, so that SIGTERM
# comes during PURGE: the command ends, after runs, the status is 143.
mkdir "$work/slow"
cp "$nightly" "$bin/qalinfo" "$work/slow/"
cat >"$work/slow/qalmaint" <<EOF
#!/bin/sh
[ "\$1" != --finish-replacement ] || exit 0
echo "\$\$" >'$work/slow.pid'
exec sleep 60
EOF
chmod +x "$work/slow/qalmaint"
board stopped --users 300
board_conf stopped <<EOF
before = echo before >>'$work/stopped.hooks'
# Not over at once, so that a stop that reached it would end it.
after = sleep 1; echo after >>'$work/stopped.hooks'
EOF
status=0
env -i PATH=/usr/bin:/bin "$work/slow/qalmaint-nightly" -c "$work/stopped.conf" \
  </dev/null >"$work/out" 2>"$work/err" &
job=$!
for _ in $(seq 100); do [ -s "$work/slow.pid" ] && break; sleep 0.1; done
[ -s "$work/slow.pid" ] || fail "SIGTERM: PURGE did not start"
kill -TERM "$job"
wait "$job" || status=$?
expect_status 143 "SIGTERM during PURGE"
[ "$(tr '\n' ' ' <"$work/stopped.hooks")" = "before after " ] ||
  fail "SIGTERM during PURGE: the hooks ran as: $(tr '\n' ' ' <"$work/stopped.hooks")"
! kill -0 "$(cat "$work/slow.pid")" 2>/dev/null || fail "SIGTERM during PURGE: the command was left running"
logged "$work/stopped" -x 'qalmaint PURGE /S20 /D90: stopped by signal 15' ||
  fail "SIGTERM during PURGE: the log does not say the command was stopped"
logged "$work/stopped" -x 'night ends: stopped by signal 15' ||
  fail "SIGTERM during PURGE: the log does not say how the night ended"

board hangs --users 30
cat >"$work/hangs.conf" <<EOF
[$work/hangs]
before = echo going; exec sleep 60
after = head -c 100000 /dev/zero
hook_timeout = 1
EOF
night "$work/hangs.conf"
expect_status 1 "a hook that hangs"
expect_err "qalmaint-nightly: $work/hangs: the before hook did not end within hook_timeout = 1s and was stopped: echo going; exec sleep 60" "a hook that hangs"
logged "$work/hangs" -x 'before output: going' || fail "a hook that hangs: its output is not in the log"
logged "$work/hangs" -x 'after: 34464 more bytes of output were not logged (the log keeps 65536)' ||
  fail "the after hook's output was not capped with a line saying so"
! grep -q ': qalmaint ' "$work/out" || fail "a hook that hangs: a command ran"

# --- configurations refused before anything runs ------------------------

# Each: the configuration's lines ($d is a board's folder, $w the
# temporary folder), the line and the reason it is refused with.
board untouched --users 30
snapshot untouched >"$work/before"
d=$work/untouched
w=$work
while IFS='|' read -r lines want; do
  printf '%b\n' "$(eval "echo \"$lines\"")" >"$work/bad.conf"
  night "$work/bad.conf"
  expect_status 2 "configuration $lines"
  expect_err "qalmaint-nightly: $work/bad.conf$(eval "echo \"$want\"")" "configuration $lines"
  [ ! -e "$work/untouched.hooks" ] || fail "configuration $lines: a hook ran"
  rm -f "$work/untouched.hooks"
done <<'EOF'
[$d]\npurg = /S20|:2: unknown key purg
[$d]\nbiopack = maybe|:2: biopack is yes or no, not maybe
[$d]\nbusy_wait = 5m|:2: busy_wait is a number of seconds, not 5m
[$d]\nbusy_wait = 99999999999999999999|:2: busy_wait = 99999999999999999999 is more than a day (86400 seconds)
[$d]\nhook_timeout = 0|:2: hook_timeout is at least 1 second
[$d]\nclock_slack = soon|:2: clock_slack is a number of days up to 36500 or off, not soon
[$d]\nmax_purge = 101%|:2: max_purge is a number of users up to 32767, a percentage up to 100% or off, not 101%
[$d]\npack = no\npack_options = CLEARSTATUS|:3: pack = no, but PACK's options are set for $d
[$d]\npack =|:2: pack is yes, no or PACK's options
[$d]\nbefore = x\nbefore = y|:3: before is set twice for $d
purge = /S20\n[$d]|:1: purge is set before any [folder] section
[$d]\nbefore = echo >>$w/untouched.hooks\n[$w/none]|:3: $w/none is not an existing folder
[untouched]|:1: the folder untouched is not an absolute path
[$d]\n[$d]|:2: the folder $d has a section already
just words|:1: neither a [folder] nor key = value: just words
# nothing|: names no data folder
EOF
# Options that PURGE and PACK refuse, with the reason qalmaint gives.
while IFS='|' read -r key value want; do
  printf '[%s]\nbefore = echo >>%s\n%s = %s\n' "$d" "$work/untouched.hooks" \
    "$key" "$value" >"$work/bad.conf"
  night "$work/bad.conf"
  expect_status 2 "$key = $value"
  expect_err "qalmaint-nightly: $work/bad.conf:3: $key = $value: $want" "$key = $value"
  [ ! -e "$work/untouched.hooks" ] || fail "$key = $value: a hook ran"
done <<'EOF'
purge|/S20 /Dabc|PURGE refuses /Dabc: /D takes a number from 0 to 65535 right after it, as in /D90
purge|/S0|PURGE needs /S or /D other than 0
pack|CLEARSTATUS RESETBIO|PACK refuses RESETBIO: PACK takes RESETBIO, CDSET= and CLEARSTATUS once each and in this order, right after PACK
pack|CDSET=12x|PACK refuses CDSET=12x: CDSET= takes a number from 0 to 4294967295 right after it, as in CDSET=1000
purge|/S20 /D90 --dry-run|PURGE refuses --dry-run: PURGE has no such option; qalinfo purge /S20 /D90 shows what it would do
purge|"/S20" /D90|PURGE refuses "\"/S20\"": no option of PURGE's holds a quote, a blank, a control byte or a byte outside ASCII
pack|--help|PACK refuses --help: right after PACK it shows PACK's help screen and runs nothing
pack|maybe|PACK's options are RESETBIO, CDSET=x and CLEARSTATUS, and pack is yes or no (on, off, true, false), so PACK would run every night with a word it passes over
pack_options|CLEARSTATUS nope|PACK's options are RESETBIO, CDSET=x and CLEARSTATUS, and pack is yes or no (on, off, true, false), so PACK would run every night with a word it passes over
EOF
[ "$(snapshot untouched)" = "$(cat "$w/before")" ] ||
  fail "a refused configuration changed a file"

# --- the kept nights ----------------------------------------------------

# The folder's name in the history: its path with every byte but letters,
# digits and . _ - as %HH.
history_name() {
  local path=$1 name='' c i
  for ((i = 0; i < ${#path}; i++)); do
    c=${path:i:1}
    case $c in
    [A-Za-z0-9._-]) name+=$c ;;
    *) name+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$name"
}

board kept --users 300
mkdir "$work/kept.before"
cp -a "$work/kept/." "$work/kept.before/"
board_conf kept <<EOF
keep = 2
history = $work/history
EOF
night "$work/kept.conf"
expect_status 0 "a kept night"
kept=$work/history/$(history_name "$work/kept")
# The names of the kept nights, oldest first.
nights() { find "$kept" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
[ "$(ls "$work/history")" = "$(basename "$kept")" ] ||
  fail "the history holds $(ls "$work/history"), not $(basename "$kept")"
first=$(nights)
[ "$(wc -l <<<"$first")" = 1 ] || fail "the first night kept $(nights)"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$kept/$first/$f" "$work/kept.before/$f" ||
    fail "the kept $f is not the file as it was before the night"
  ! cmp -s "$work/kept/$f" "$work/kept.before/$f" || fail "the night did not change $f"
done
[ "$(stat -c '%a %u' "$work/history" "$kept" "$kept/$first" | sort -u)" = "700 $(id -u)" ] ||
  fail "the history's folders are $(stat -c '%n %a %u' "$work/history" "$kept" "$kept/$first")"
[ "$(stat -c '%a %u %h' "$kept/$first"/* | sort -u)" = "600 $(id -u) 1" ] ||
  fail "the kept files are $(stat -c '%n %a %u %h' "$kept/$first"/*)"
logged "$work/kept" -x "kept the data files as they were in $kept/$first" ||
  fail "the log does not say where the night was kept"
# The night after keeps the files the first left, none of them the same;
# the third, with nothing changed since, links each of them to the second's.
night "$work/kept.conf"
expect_status 0 "the second kept night"
second=$(nights | sed -n 2p)
night "$work/kept.conf"
expect_status 0 "the third kept night"
third=$(nights | sed -n 2p)
[ "$(nights)" = "$second
$third" ] || fail "keep = 2 left $(nights), not the last two nights"
{ [ "$first" != "$second" ] && [ "$second" != "$third" ]; } || fail "two nights share a name"
logged "$work/kept" -x "removed the kept night $kept/$first" ||
  fail "the log does not say that the oldest night was removed"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  [ "$(stat -c %i "$kept/$second/$f")" = "$(stat -c %i "$kept/$third/$f")" ] ||
    fail "the unchanged $f was copied again, not linked"
  [ "$(stat -c %i "$kept/$second/$f")" != "$(stat -c %i "$work/kept/$f")" ] ||
    fail "the kept $f is the board's own file"
  cmp -s "$kept/$third/$f" "$work/kept/$f" || fail "the third night's $f is not the board's"
done
night "$work/kept.conf"
[ "$(nights | wc -l)" = 2 ] || fail "keep = 2 left $(nights | wc -l) nights"
# A file as long as the night before's that differs from the middle on is
# kept whole, as a file of its own; the others are linked still.
newest=$(nights | tail -n 1)
printf 'X' | dd of="$work/kept/USERS.QAL" bs=1 seek=300001 conv=notrunc status=none
cp -r "$work/kept" "$work/kept.changed"
night "$work/kept.conf"
changed=$(nights | tail -n 1)
cmp -s "$kept/$changed/USERS.QAL" "$work/kept.changed/USERS.QAL" ||
  fail "a USERS.QAL changed in the middle was not kept as it was"
[ "$(stat -c %i "$kept/$changed/USERS.QAL")" != "$(stat -c %i "$kept/$newest/USERS.QAL")" ] ||
  fail "a USERS.QAL changed in the middle was linked to the night before's"
[ "$(stat -c %i "$kept/$changed/BIORESP.QAL")" = "$(stat -c %i "$kept/$newest/BIORESP.QAL")" ] ||
  fail "an unchanged BIORESP.QAL was not linked"
# A night kept while the clock was years ahead stays behind the nights kept
# once it is set right: the new night is named after it, and retention
# removes the older one, not the night just kept.
ahead=$(nights | tail -n 1)
mv "$kept/$ahead" "$kept/29991231T235959Z"
printf 'Y' | dd of="$work/kept/USERS.QAL" bs=1 seek=300001 conv=notrunc status=none
cp -r "$work/kept" "$work/kept.ahead"
night "$work/kept.conf"
expect_status 0 "a night after one kept with the clock ahead"
[ "$(nights)" = "29991231T235959Z
29991231T235959Z-02" ] || fail "after a night kept with the clock ahead, the history holds $(nights)"
cmp -s "$kept/29991231T235959Z-02/USERS.QAL" "$work/kept.ahead/USERS.QAL" ||
  fail "the night after one kept with the clock ahead is not the files before it"
# keep = 0 keeps nothing.
sed -i 's/^keep = 2$/keep = 0/' "$work/kept.conf"
nights >"$work/kept.list"
night "$work/kept.conf"
expect_status 0 "keep = 0"
[ "$(nights)" = "$(cat "$work/kept.list")" ] || fail "keep = 0 kept or removed a night"

# A link planted at a data file's name is never read into the history,
# and the night changes nothing.
board planted --users 300
printf 'root only\n' >"$work/secret"
chmod 600 "$work/secret"
rm "$work/planted/BIORESP.QAL"
ln -s "$work/secret" "$work/planted/BIORESP.QAL"
snapshot planted >"$work/before"
board_conf planted <<EOF
history = $work/history
after = echo after >>'$work/planted.hooks'
EOF
night "$work/planted.conf"
[ "$status" != 0 ] || fail "a planted link: the night ended well"
logged "$work/planted" -x 'check: BIORESP.QAL is not a regular file (a symbolic link, say), and is not kept' || fail "a planted link: the log does not name it"
! grep -rq 'root only' "$work/history" || fail "the planted link's target was read into the history"
[ -z "$(ls -A "$work/history/$(history_name "$work/planted")" 2>/dev/null)" ] ||
  fail "a planted link: a night was kept"
[ "$(snapshot planted)" = "$(cat "$work/before")" ] || fail "a planted link: a file changed"
[ "$(cat "$work/planted.hooks")" = after ] || fail "a planted link: after did not run"

# A history that cannot be written stops the night before it changes
# anything, with status 1 and the reason.
board unkept --users 300
snapshot unkept >"$work/before"
printf 'not a folder\n' >"$work/history-file"
board_conf unkept <<EOF
history = $work/history-file
after = echo after >>'$work/unkept.hooks'
EOF
night "$work/unkept.conf"
expect_status 1 "a history that cannot be written"
expect_err "qalmaint-nightly: $work/unkept: cannot keep the night's copy of the data files in $work/history-file/$(history_name "$work/unkept")/: Not a directory; nothing was changed in this folder" \
  "a history that cannot be written"
[ "$(snapshot unkept)" = "$(cat "$work/before")" ] ||
  fail "a history that cannot be written: a file changed"
! logged "$work/unkept" '^qalmaint ' || fail "a history that cannot be written: a command ran"
[ "$(cat "$work/unkept.hooks")" = after ] || fail "a history that cannot be written: after did not run"

# A history on a disk that fills up, a tmpfs of a mount namespace of its
# own: too small for USERS.QAL, and full in the middle of BIOIDX.QAL. The
# night stops before it changes anything, leaves no part of its copy in the
# history, and starts the chat again.
# shellcheck disable=SC2016 # the inner shells expand their arguments
if [ "$(id -u)" = 0 ] && unshare -m sh -c 'mount -t tmpfs tmpfs "$1"' sh "$work" 2>/dev/null; then
  board full --users 300
  snapshot full >"$work/before"
  mkdir "$work/full-history"
  board_conf full <<EOF
history = $work/full-history
before = echo before >>'$work/full.hooks'
after = echo after >>'$work/full.hooks'
EOF
  page=$(getconf PAGESIZE)
  users_pages=$((($(stat -c %s "$work/full/USERS.QAL") + page - 1) / page))
  while read -r pages file; do
    rm -f "$work/full.hooks"
    status=0
    unshare -m sh -c 'mount -t tmpfs -o size="$4" tmpfs "$1" || exit
      env -i PATH=/usr/bin:/bin "$2" -c "$3"
      status=$?
      find "$1" -mindepth 1 -printf "%P\n" >"$5"
      exit "$status"' sh "$work/full-history" "$nightly" "$work/full.conf" \
      $((pages * page)) "$work/full.left" </dev/null >"$work/out" 2>"$work/err" || status=$?
    expect_status 1 "a full history ($file)"
    expect_err "qalmaint-nightly: $work/full: cannot keep the night's copy of the data files in $work/full-history/$(history_name "$work/full")/: $file: No space left on device; nothing was changed in this folder" \
      "a full history ($file)"
    [ "$(snapshot full)" = "$(cat "$work/before")" ] || fail "a full history ($file): a file changed"
    ! logged "$work/full" '^qalmaint ' || fail "a full history ($file): a command ran"
    [ "$(cat "$work/full.left")" = "$(history_name "$work/full")" ] ||
      fail "a full history ($file) holds $(cat "$work/full.left")"
    [ "$(tr '\n' ' ' <"$work/full.hooks")" = "before after " ] ||
      fail "a full history ($file): the hooks ran as: $(tr '\n' ' ' <"$work/full.hooks")"
  done <<EOF
16 USERS.QAL
$((users_pages + 1)) BIOIDX.QAL
EOF
else
  echo "a tmpfs cannot be mounted in a mount namespace of its own here: no night on a full history" >&2
fi

# --- undoing a night ----------------------------------------------------

# A night on a board of the chat's user, as root runs it, then what it did
# (--list, --show) and its undoing (--restore), and the undoing of that.
board undo --users 300
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chown -R nobody: "$work/undo"
fi
chmod 640 "$work/undo/BIOIDX.QAL"
# Each file's name, owner, group and mode.
modes() { (cd "$1" && stat -c '%n %U %G %a' USERS.QAL BIOIDX.QAL BIORESP.QAL); }
# The copies are root's, as the history is: qalinfo diff reads the board
# as its owner once it has read them.
modes "$work/undo" >"$work/undo.modes"
cp -r "$work/undo" "$work/undo.before"
board_conf undo <<EOF
history = $work/undo-history
before = echo before >>'$work/undo.hooks'
after = echo after >>'$work/undo.hooks'
EOF
night "$work/undo.conf"
expect_status 0 "the night to undo"
cp -r "$work/undo" "$work/undo.after"
undone=$work/undo-history/$(history_name "$work/undo")
undone_nights() { find "$undone" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort; }
night1=$(undone_nights)
# --list, from the copies, as qalinfo diff compares the board before and
# after the night.
diff_figures() {
  "$bin/qalinfo" diff --brief --format csv "$1" "$2" | tr -d '\r' >"$work/figures" || true
}
figure() { sed -n "s/^$1,//p" "$work/figures"; }
# The lines --list gives for a night kept at NAME in the folder KEPT, and
# compared with the folder NEXT, which is what the board was then.
listed() {
  local name=$1 kept=$2 next=$3 then=$4
  diff_figures "$kept" "$next"
  printf '%s  kept %s\n' "$name" "$(sed -E 's/^(....)(..)(..)T(..)(..)(..)Z.*/\1-\2-\3 \4:\5:\6 UTC/' <<<"$name")"
  printf '  %s users; USERS.QAL %s bytes, BIOIDX.QAL %s bytes, BIORESP.QAL %s bytes\n' \
    "$(figure users_a)" "$(stat -c %s "$kept/USERS.QAL")" \
    "$(stat -c %s "$kept/BIOIDX.QAL")" "$(stat -c %s "$kept/BIORESP.QAL")"
  printf '  then, to %s: %s gone, %s new, %s changed; user records %s to %s, responses %s to %s\n' \
    "$then" "$(figure only_in_a)" "$(figure only_in_b)" "$(figure changed)" \
    "$(figure user_records_a)" "$(figure user_records_b)" \
    "$(figure response_records_a)" "$(figure response_records_b)"
}
night "$work/undo.conf" --list
expect_status 0 "--list"
expected="$work/undo: 1 night kept in $undone/, the newest first
$(listed "$night1" "$work/undo.before" "$work/undo" 'the files as they are')"
[ "$(cat "$work/out")" = "$expected" ] || fail "--list gives
$(cat "$work/out")
not
$expected"
[ "$(figure only_in_a)" -gt 0 ] || fail "the night to undo purged nobody"
# --show: qalinfo diff between the night's copy and the board.
night "$work/undo.conf" --show "$night1"
expect_status 0 "--show"
"$bin/qalinfo" diff "$work/undo.before" "$work/undo" >"$work/diff" || true
[ "$(cat "$work/out")" = "A: the files kept in $undone/$night1
B: the files as they are in $work/undo

$(cat "$work/diff")" ] || fail "--show gives $(cat "$work/out")"
# -n shows the same and changes nothing.
snapshot undo >"$work/before"
: >"$work/undo.hooks"
night "$work/undo.conf" -n --restore "$night1" "$work/undo"
expect_status 0 "--restore -n"
grep -qxF "Users: $(figure users_a) in A, $(figure users_b) in B; $(figure only_in_a) only in A (0 blanked in place), 0 only in B, 0" "$work/out" ||
  fail "--restore -n does not show the diff: $(cat "$work/out")"
[ "$(snapshot undo)" = "$(cat "$work/before")" ] || fail "--restore -n changed a file"
[ ! -s "$work/undo.hooks" ] || fail "--restore -n ran a hook"
[ "$(undone_nights)" = "$night1" ] || fail "--restore -n kept a night"

# The restore: the files as they were before the night, byte for byte,
# with their owner, group and mode; the files it replaced kept as a night.
night "$work/undo.conf" --restore "$night1" "$work/undo"
expect_status 0 "--restore"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/undo/$f" "$work/undo.before/$f" || fail "--restore: $f is not as before the night"
done
[ "$(modes "$work/undo")" = "$(cat "$work/undo.modes")" ] ||
  fail "--restore: the files are $(modes "$work/undo"), not $(cat "$work/undo.modes")"
[ "$(ls -A "$work/undo")" = "$(ls -A "$work/undo.before")" ] ||
  fail "--restore left $(ls -A "$work/undo")"
[ "$(cat "$work/undo.hooks")" = "before
after" ] || fail "--restore ran the hooks as $(cat "$work/undo.hooks")"
night2=$(undone_nights | sed -n 2p)
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$undone/$night2/$f" "$work/undo.after/$f" || fail "--restore did not keep the $f it replaced"
done
logged "$work/undo" -x "restored the data files kept in $undone/$night1; the files as they were before are kept in $undone/$night2" ||
  fail "--restore: the log does not say what was restored"
night "$work/undo.conf" --list
expected="$work/undo: 2 nights kept in $undone/, the newest first
$(listed "$night2" "$work/undo.after" "$work/undo" 'the files as they are')
$(listed "$night1" "$work/undo.before" "$work/undo.after" 'the next night')"
[ "$(cat "$work/out")" = "$expected" ] || fail "--list after the restore gives
$(cat "$work/out")
not
$expected"
# And the restore undone.
night "$work/undo.conf" --restore "$night2" "$work/undo/"
expect_status 0 "--restore of the restore"
for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
  cmp -s "$work/undo/$f" "$work/undo.after/$f" || fail "undoing the restore: $f is not as the night left it"
done

# What a restore refuses, changing nothing: a night not kept, a night whose
# files fail their check (before any hook), a busy folder, a waiting
# replacement (after which the after hook does not run).
snapshot undo >"$work/before"
nights_before=$(undone_nights)
night "$work/undo.conf" --restore 20000101T000000Z "$work/undo"
expect_status 2 "--restore of a night not kept"
expect_err "qalmaint-nightly: $work/undo: no night 20000101T000000Z is kept in $undone/" "--restore of a night not kept"
cp -a "$undone/$night1" "$undone/20000101T000000Z"
printf 'xyz' >>"$undone/20000101T000000Z/USERS.QAL"
: >"$work/undo.hooks"
night "$work/undo.conf" --restore 20000101T000000Z "$work/undo"
expect_status 4 "--restore of a night that fails its check"
grep -qF "qalmaint-nightly: $work/undo: the files kept in $undone/20000101T000000Z fail their check (qalinfo check: status " "$work/err" ||
  fail "--restore of a night that fails its check: $(cat "$work/err")"
[ ! -s "$work/undo.hooks" ] || fail "--restore of a night that fails its check ran a hook"
rm -r "$undone/20000101T000000Z"
: >"$work/undo.hooks"
exec 8<"$work/undo"
flock -x 8
night "$work/undo.conf" --restore "$night1" "$work/undo"
exec 8<&-
expect_status 3 "--restore of a busy folder"
expect_err "qalmaint-nightly: $work/undo: the folder is locked by another QALMaint: nothing was kept or restored" "--restore of a busy folder"
[ "$(cat "$work/undo.hooks")" = "before
after" ] || fail "--restore of a busy folder ran the hooks as $(cat "$work/undo.hooks")"
mv "$work/undo/USERS.QAL" "$work/undo/USERS.NEW"
: >"$work/undo.hooks"
night "$work/undo.conf" --restore "$night1" "$work/undo"
expect_status 5 "--restore with a waiting replacement"
[ "$(cat "$work/undo.hooks")" = before ] ||
  fail "--restore with a waiting replacement ran the hooks as $(cat "$work/undo.hooks")"
mv "$work/undo/USERS.NEW" "$work/undo/USERS.QAL"
[ "$(snapshot undo)" = "$(cat "$work/before")" ] || fail "a refused restore changed a file"
[ "$(undone_nights)" = "$nights_before" ] || fail "a refused restore kept a night: $(undone_nights), not $nights_before"

# A restore holds no kept file whole in memory: a board of 27 MB is kept
# and put back by a job allowed 20 MB of address space. A build that cannot
# run under such a limit at all (a sanitized one) is not tested so.
limit=20000
if (ulimit -v "$limit" && "$nightly" --help >/dev/null 2>&1); then
  board big --users 8000
  cp -r "$work/big" "$work/big.before"
  board_conf big <<EOF
history = $work/big-history
EOF
  night "$work/big.conf"
  expect_status 0 "the night of a big board"
  [ "$(du -sk "$work/big.before" | cut -f1)" -gt "$limit" ] || fail "the big board is not bigger than the limit"
  big_night=$(find "$work/big-history/$(history_name "$work/big")" -mindepth 1 -maxdepth 1 -printf '%f\n')
  status=0
  (ulimit -v "$limit" && cd "$work" && setsid -w env -i PATH=/usr/bin:/bin "$nightly" \
    -c "$work/big.conf" --restore "$big_night" "$work/big" </dev/null >"$work/out" 2>"$work/err") || status=$?
  expect_status 0 "--restore of a big board under a memory limit"
  for f in USERS.QAL BIOIDX.QAL BIORESP.QAL; do
    cmp -s "$work/big/$f" "$work/big.before/$f" || fail "--restore of a big board: $f is not as before the night"
  done
  rm -rf "$work/big" "$work/big.before" "$work/big-history"
else
  echo "this build does not run under a memory limit: a restore's memory is not tested" >&2
fi

# Without qalinfo beside it or on cron's PATH, the job refuses to run.
if ! env -i PATH=/usr/bin:/bin sh -c 'command -v qalinfo' >/dev/null; then
  mkdir "$work/alone"
  cp "$nightly" "$bin/qalmaint" "$work/alone/"
  status=0
  env -i PATH=/usr/bin:/bin "$work/alone/qalmaint-nightly" -c "$work/clean.conf" \
    </dev/null >"$work/out" 2>"$work/err" || status=$?
  expect_status 2 "without qalinfo"
  expect_err "qalmaint-nightly: qalinfo is not installed beside $work/alone/qalmaint-nightly nor on PATH; the job needs it" "without qalinfo"
fi

# --- the systemd units --------------------------------------------------

units=$dest/usr/lib/systemd/system
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  # Verified in a copy of the installation that holds the system's own
  # units too, which the installed ones refer to (timers.target).
  cp -a "$dest" "$work/root"
  cp -an /usr/lib/systemd/system/. "$work/root/usr/lib/systemd/system/"
  status=0
  systemd-analyze verify --man=no --root="$work/root" \
    qalmaint-nightly.service qalmaint-nightly.timer >"$work/verify" 2>&1 ||
    status=$?
  { [ "$status" = 0 ] && [ ! -s "$work/verify" ]; } ||
    fail "systemd-analyze verify: $(cat "$work/verify")"
else
  echo "systemd-analyze is not installed: the units are not verified" >&2
fi
grep -qx "ExecStart=/usr/bin/qalmaint-nightly -l /var/log/qalmaint/nightly.log" \
  "$units/qalmaint-nightly.service" || fail "the service does not run the installed job"

if [ "$failures" != 0 ]; then
  echo "--- the first clean night's log:" >&2
  cat "$work/first-night.log" >&2
  exit 1
fi
echo "nightly test passed: $(wc -c <"$work/first-night.log") bytes of log for a 300-user night"
