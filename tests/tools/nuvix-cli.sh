#!/bin/sh
# The nuvix program against the reference server, both run as programs.
# Usage: nuvix-cli.sh CASE SERVER NUVIX
# Each case starts its own server on a free loopback port with a fresh
# password and ends it again; CASE is one of the functions case_* below.
set -eu
case_name=$1
server_bin=$2
nuvix_bin=$3

work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  # Subscribers still running after a failure.
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL ($case_name): $*"; for f in "$work"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

NUVIX_PASSWORD=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
export NUVIX_PASSWORD

# Starts the reference server (on port $1, or a free one) and sets $port.
start_server() {
  # The file exists before the server's shell opens it, so the first look below never fails.
  : >"$work/server.out"
  NUVIX_SERVER_PASSWORD=$NUVIX_PASSWORD "$server_bin" --port "${1:-0}" --stop-after-ms 60000 >"$work/server.out" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 1 200); do
    # The server opens its output file after the fork: it may not be there yet.
    port=$(sed -n 's/^listening on //p' "$work/server.out" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  fail "the reference server did not start: $(cat "$work/server.out")"
}

stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
}

# Waits until the file $1 holds the text $2 (a subscriber's confirmation).
wait_for() {
  for _ in $(seq 1 200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no \"$2\" in $1"
}

# Starts a subscriber: sub NAME ARGS...; its output in $work/NAME.out and
# .err, its process id in $sub_pid.
sub() {
  name=$1; shift
  "$nuvix_bin" sub -p "$port" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sub_pid=$!
}

# Waits for the subscriber $1 (pid $2) to end and checks its exit code is $3.
expect_exit() {
  status=0
  wait "$2" || status=$?
  [ "$status" = "$3" ] || fail "$1 ended with $status, not $3"
}

case_binary_file() {
  start_server
  # 1 MiB of random bytes through a subject (205 blocks), 100 KiB through a
  # channel (101 blocks), both at the shortest block pause.
  head -c 1048576 /dev/urandom >"$work/big.bin"
  head -c 102400 /dev/urandom >"$work/mid.bin"
  sub big -s files -C 1 -W 60; big=$sub_pid
  sub mid -c FI -C 1 -W 60; mid=$sub_pid
  wait_for "$work/big.err" "(700)"
  wait_for "$work/mid.err" "(600)"
  "$nuvix_bin" pub -p "$port" -s files -f "$work/big.bin" --block-delay 10 || fail "pub -f to a subject failed"
  "$nuvix_bin" pub -p "$port" -c FI -n mid.bin -f "$work/mid.bin" --block-delay 10 || fail "pub -f to a channel failed"
  expect_exit "sub of the subject" "$big" 0
  expect_exit "sub of the channel" "$mid" 0
  # Each message is printed as it came, followed by one line feed.
  for f in big mid; do
    printf '\n' | cat "$work/$f.bin" - | cmp -s - "$work/$f.out" || fail "$f.bin did not arrive byte for byte"
  done
}

case_lines() {
  start_server
  sub lines -c AB -v -C 3 -W 30; lines=$sub_pid
  wait_for "$work/lines.err" "(600)"
  printf 'one\ntwo\r\n\nthree' | "$nuvix_bin" pub -p "$port" -c AB -l || fail "pub -l failed"
  expect_exit "sub" "$lines" 0
  printf 'channel AB 3 one\nchannel AB 3 two\nchannel AB 5 three\n' | cmp -s - "$work/lines.out" ||
    fail "three lines did not arrive as three messages: $(cat "$work/lines.out")"
}

case_streams() {
  start_server
  sub streams -c AB -s news -C 2 -W 30; streams=$sub_pid
  wait_for "$work/streams.err" "(700)"
  "$nuvix_bin" pub -p "$port" -c AB -m "hello channel" 2>"$work/pub.err" || fail "pub -m failed"
  "$nuvix_bin" pub -p "$port" -s news --stdin 2>>"$work/pub.err" <<INPUT || fail "pub --stdin failed"
hello subject
INPUT
  expect_exit "sub" "$streams" 0
  printf 'hello channel\nhello subject\n\n' | cmp -s - "$work/streams.out" ||
    fail "standard output holds more than the payloads: $(cat "$work/streams.out")"
  grep -q "subscribed to channel AB (600)" "$work/streams.err" || fail "the subscription result is not on standard error"
  grep -q "hello" "$work/streams.err" && fail "a payload went to standard error"
  [ -s "$work/pub.err" ] && fail "a working pub printed: $(cat "$work/pub.err")"
  return 0
}

case_wrong_password() {
  start_server
  status=0
  NUVIX_PASSWORD=wrong "$nuvix_bin" sub -p "$port" -c AB -W 10 >"$work/sub.out" 2>"$work/sub.err" || status=$?
  [ "$status" = 3 ] || fail "sub with a wrong password ended with $status, not 3"
  grep -q "login refused" "$work/sub.err" || fail "the refusal is not named: $(cat "$work/sub.err")"
  status=0
  NUVIX_PASSWORD=wrong "$nuvix_bin" pub -p "$port" -c AB -m x 2>"$work/pub.err" || status=$?
  [ "$status" = 3 ] || fail "pub with a wrong password ended with $status, not 3"
}

case_closed_port() {
  # A port on which a server listened a moment ago and nothing listens now.
  start_server
  closed=$port
  stop_server
  for command in "sub -c AB -W 10" "pub -c AB -m x"; do
    status=0
    # shellcheck disable=SC2086
    "$nuvix_bin" $command -p "$closed" >"$work/out" 2>"$work/cmd.err" || status=$?
    [ "$status" = 1 ] || fail "$command on a closed port ended with $status, not 1"
    grep -q "cannot connect.*(-101)" "$work/cmd.err" || fail "the cause is not named: $(cat "$work/cmd.err")"
  done
}

case_password_sources() {
  start_server
  printf '%s\n' "$NUVIX_PASSWORD" >"$work/password"
  good=$NUVIX_PASSWORD
  # The file wins over the environment; -P warns that others can see it.
  NUVIX_PASSWORD=wrong "$nuvix_bin" pub -p "$port" --password-file "$work/password" -c AB -m x ||
    fail "--password-file was not used"
  (unset NUVIX_PASSWORD; "$nuvix_bin" pub -p "$port" -P "$good" -c AB -m x 2>"$work/p.err") || fail "-P was not used"
  grep -q "can be seen by other users" "$work/p.err" || fail "-P gave no warning"
  grep -q -- "$good" "$work/p.err" && fail "the password was printed"
  status=0
  "$nuvix_bin" pub -p "$port" --password-file "$work/missing" -c AB -m x 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "a missing password file ended with $status, not 2"
  return 0
}

# Runs nuvix with the given arguments and checks it ends with 2 and says why
# in words, after the library refused what it was asked to send.
expect_refused() {
  status=0
  "$nuvix_bin" "$@" >/dev/null 2>"$work/cmd.err" || status=$?
  [ "$status" = 2 ] || fail "\"nuvix $*\" ended with $status, not 2"
  grep -q "not valid\|invalid\|missing" "$work/cmd.err" || fail "\"nuvix $*\" did not say why: $(cat "$work/cmd.err")"
}

case_refused_names() {
  # Names and payloads the library refuses before sending are usage errors.
  start_server
  expect_refused sub -p "$port" -c "" -W 10
  expect_refused pub -p "$port" -c xAB -m x
  expect_refused pub -p "$port" -c AB -m ""
  expect_refused pub -p "$port" -s news -m ""
  expect_refused pub -p "$port" -s "" -m x
}

case_usage() {
  "$nuvix_bin" --help >"$work/help.out" 2>"$work/help.err" || fail "--help did not exit 0"
  grep -q "nuvix sub" "$work/help.out" || fail "--help printed no usage on standard output"
  [ -s "$work/help.err" ] && fail "--help wrote to standard error"
  "$nuvix_bin" --version | grep -q "^nuvix [0-9]" || fail "--version"
  for bad in "" "talk" "sub" "sub -c" "sub -c AB -C 0" "pub -c AB" "pub -c AB -m x -f y" "pub -s a -n N -m x" \
    "sub -c AB -p 70000" "sub -c AB -q" "pub -c AB -m x --login-words one"; do
    status=0
    # shellcheck disable=SC2086
    "$nuvix_bin" $bad >/dev/null 2>"$work/bad.err" || status=$?
    [ "$status" = 2 ] || fail "\"nuvix $bad\" ended with $status, not 2"
    [ -s "$work/bad.err" ] || fail "\"nuvix $bad\" did not say why"
  done
}

case_interrupt() {
  start_server
  for signal in TERM INT; do
    sub "int$signal" -c AB
    wait_for "$work/int$signal.err" "(600)"
    kill -"$signal" "$sub_pid"
    expect_exit "sub after SIG$signal" "$sub_pid" 0
  done
}

case_reconnect() {
  start_server
  sub again -c AB -s news -C 2 -W 60; again=$sub_pid
  wait_for "$work/again.err" "(700)"
  used=$port
  stop_server
  start_server "$used"
  wait_for "$work/again.err" "connected"
  # The subscriptions are made again after the new login.
  for _ in $(seq 1 100); do
    [ "$(grep -c "(700)" "$work/again.err")" -ge 2 ] && break
    sleep 0.05
  done
  "$nuvix_bin" pub -p "$port" -c AB -m "after restart" || fail "pub after the restart failed"
  "$nuvix_bin" pub -p "$port" -s news -m "subject after restart" || fail "pub after the restart failed"
  expect_exit "sub" "$again" 0
  printf 'after restart\nsubject after restart\n' | cmp -s - "$work/again.out" ||
    fail "the messages after the restart did not arrive: $(cat "$work/again.out")"
}

# Runs nuvix with the given arguments (standard error in $work/run.err) and
# checks its exit code is $1.
expect_status() {
  want=$1; shift
  status=0
  "$nuvix_bin" "$@" >"$work/run.out" 2>"$work/run.err" || status=$?
  [ "$status" = "$want" ] || fail "\"nuvix $*\" ended with $status, not $want: $(cat "$work/run.err")"
}

case_scripting() {
  # What a script can tell from sub's exit code alone.
  start_server
  # -W ends before -C messages came: its own code.
  expect_status 5 sub -p "$port" -c AB -C 5 -W 1
  # Without -C, -W is the planned end.
  expect_status 0 sub -p "$port" -c AB -W 1
  # The server refuses every name (too long a code): non-zero, and each refusal said.
  expect_status 6 sub -p "$port" -c 0x4142434445,0x41424344454647 -W 30
  [ "$(grep -c "refused: Invalid Channel (601)" "$work/run.err")" = 2 ] || fail "not every refusal was printed"
  # One name accepted is enough to go on; -E ends the run once all are answered.
  expect_status 0 sub -p "$port" -c AB,0x41424344454647 -s news -E
  grep -q "refused: Invalid Channel (601)" "$work/run.err" || fail "the refusal among acceptances was not printed"
  grep -q "subscribed to subject news (700)" "$work/run.err" || fail "-E ended before every answer"
  expect_status 6 sub -p "$port" -c 0x41424344454647 -E
  # A list of which nothing can be sent is said, not silently skipped.
  expect_status 2 sub -p "$port" -c "AB-" -W 30
  grep -q "AB-" "$work/run.err" || fail "the list that was not sent is not named: $(cat "$work/run.err")"
  # --quiet leaves the status lines out, not the trouble.
  expect_status 0 sub -p "$port" -c AB -E --quiet
  [ -s "$work/run.err" ] && fail "--quiet printed: $(cat "$work/run.err")"
  expect_status 6 sub -p "$port" -c 0x41424344454647 -E --quiet
  grep -q "refused" "$work/run.err" || fail "--quiet hid a refusal"
  # The codes are in the help.
  "$nuvix_bin" --help | tr '\n' ' ' | grep -q "5 (sub) -W ended before -C messages came, 6 (sub) the server refused" ||
    fail "--help lacks the exit codes of sub"
  return 0
}

case_no_newline() {
  # -N: the payload's bytes alone, so one message is one file.
  start_server
  head -c 5000 /dev/urandom >"$work/file.bin"
  printf 'no line feed' >"$work/text.bin"
  for f in file text; do
    sub "$f" -c AB -C 1 -N -W 60; pid=$sub_pid
    wait_for "$work/$f.err" "(600)"
    "$nuvix_bin" pub -p "$port" -c AB -f "$work/$f.bin" --block-delay 10 || fail "pub -f $f.bin failed"
    expect_exit "sub -N" "$pid" 0
    cmp -s "$work/$f.bin" "$work/$f.out" || fail "sub -C 1 -N did not give the bytes of $f.bin"
  done
}

case_words() {
  start_server
  good=$NUVIX_PASSWORD
  NUVIX_PASSWORD=wrong
  expect_status 3 sub -p "$port" -c AB -W 10
  NUVIX_PASSWORD=$good
  grep -q "login refused by 127.0.0.1:$port: wrong user name or password (-401)" "$work/run.err" ||
    fail "the refused login is not said in plain words: $(cat "$work/run.err")"
  # A name that does not resolve and a port where nothing listens: the
  # resolver's words, then the system's.
  expect_status 1 pub -h no-such-host.invalid -p "$port" -c AB -m x
  grep -q "cannot resolve the name no-such-host.invalid" "$work/run.err" || fail "no resolver words: $(cat "$work/run.err")"
  used=$port
  stop_server
  expect_status 1 pub -p "$used" -c AB -m x
  grep -q "cannot resolve" "$work/run.err" && fail "a refused connection was taken for a name: $(cat "$work/run.err")"
  grep -qi "refused (-101)" "$work/run.err" || fail "no system words for the refused connection: $(cat "$work/run.err")"
  start_server
  # Each status line once; -v shows no name the publisher did not give.
  sub words -c AB -s news -v -C 2 -W 60; pid=$sub_pid
  wait_for "$work/words.err" "(700)"
  head -c 3000 /dev/zero | tr '\0' 'a' >"$work/blocks.bin"
  "$nuvix_bin" pub -p "$port" -c AB -f "$work/blocks.bin" --block-delay 10 || fail "pub -f failed"
  "$nuvix_bin" pub -p "$port" -c AB -n mine -m named || fail "pub -n failed"
  expect_exit "sub -v" "$pid" 0
  head -n 1 "$work/words.out" | grep -q "^channel AB 3000 a" || fail "-v showed more than channel and length: $(head -c 60 "$work/words.out")"
  grep -q "^channel AB name mine 5 named$" "$work/words.out" || fail "-v lost the name the publisher gave"
  [ -z "$(sort "$work/words.err" | uniq -d)" ] || fail "a status line came twice: $(cat "$work/words.err")"
  grep -i "ok.*ok" "$work/words.err" && fail "a status line says the same twice"
  return 0
}

case_progress() {
  # On a terminal a send of a second or more draws its progress in place;
  # --quiet and a standard error that is a file draw none.
  command -v script >/dev/null 2>&1 || { echo "SKIP: script (bsdutils) is not installed"; return 0; }
  start_server
  head -c 102400 /dev/urandom >"$work/mid.bin"
  send="$nuvix_bin pub -p $port -c AB -f $work/mid.bin --block-delay 10"
  script -qefc "$send" "$work/tty.log" >/dev/null || fail "pub on a terminal failed"
  grep -q "of 100 KiB, .*/s, .* left" "$work/tty.log" || fail "no progress on the terminal: $(tr '\r' '\n' <"$work/tty.log")"
  tr -d '\n' <"$work/tty.log" | grep -q "$(printf '\r')nuvix: " || fail "the progress is not drawn in place"
  script -qefc "$send --quiet" "$work/quiet.log" >/dev/null || fail "pub --quiet on a terminal failed"
  grep -q " left" "$work/quiet.log" && fail "--quiet drew progress"
  $send 2>"$work/file.err" || fail "pub failed"
  [ -s "$work/file.err" ] && fail "progress went to a file: $(cat "$work/file.err")"
  return 0
}

case_long_send() {
  # Before a send of more than about 10 s: how long, and how to go faster.
  start_server
  head -c 204800 /dev/urandom >"$work/big.bin"
  "$nuvix_bin" pub -p "$port" -c AB -f "$work/big.bin" 2>"$work/long.err" &
  long=$!
  wait_for "$work/long.err" "takes about"
  kill "$long" 2>/dev/null || true
  wait "$long" 2>/dev/null || true
  grep -q "sending 200 KiB to channel AB takes about 20 s: 203 blocks with a pause of 100 ms" "$work/long.err" ||
    fail "the estimate is not given: $(cat "$work/long.err")"
  grep -q "\-\-block-delay 10 (about 2 s)" "$work/long.err" || fail "--block-delay is not suggested"
  grep -q "a subject, whose blocks carry 5120 bytes (about 4 s)" "$work/long.err" || fail "subjects are not suggested"
  # A short send says nothing of it.
  "$nuvix_bin" pub -p "$port" -c AB -f "$work/big.bin" --block-delay 10 2>"$work/short.err" || fail "pub failed"
  [ -s "$work/short.err" ] && fail "a short send printed: $(cat "$work/short.err")"
  return 0
}

"case_$case_name"
echo "OK: $case_name"
