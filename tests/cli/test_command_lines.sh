#!/usr/bin/env bash
# The tools' command lines: help, refused options and values, a screenshot that
# cannot be written.   test_command_lines.sh DEVICE_SIM DEMO
set -uo pipefail
sim=$1 demo=$2
export QT_QPA_PLATFORM=offscreen
failures=0

# expect STATUS TEXT COMMAND...: the command exits with STATUS and prints TEXT
# (on either stream); a simulator that would start serving is stopped at once.
expect() {
  local status=$1 text=$2
  shift 2
  local output code
  output=$(timeout 20 "$@" </dev/null 2>&1)
  code=$?
  if [[ $code -ne $status || $output != *"$text"* ]]; then
    echo "FAIL: $* exited $code (expected $status) and printed:"
    echo "$output" | sed 's/^/    /'
    echo "    (expected to contain: $text)"
    failures=$((failures + 1))
  fi
}

# Help explains every option and every command on standard input.
expect 0 "usage: zentrik-device-sim" "$sim" --help
help=$("$sim" --help)
for word in --silent --delay --seed --ramp --flood --send --hang-up-after --log --help \
            "flood N" "silent on|off" "delay MS" "ramp on|off" hangup help; do
  [[ $help == *"$word"* ]] || { echo "FAIL: --help does not explain $word"; failures=$((failures + 1)); }
done

# Refused with a clear message and exit status 2.
expect 2 "unknown option '--bogus'" "$sim" --bogus
expect 2 "--delay takes a whole number" "$sim" --delay abc
expect 2 "not '-1'" "$sim" --flood -1
expect 2 "--hang-up-after takes a number of seconds" "$sim" --hang-up-after x
expect 2 "not '-2'" "$sim" --hang-up-after -2
expect 2 "--seed takes a whole number" "$sim" --seed 7x
expect 2 "needs a value" "$sim" --delay
expect 2 "--send takes hex bytes" "$sim" --send 1ff
expect 2 "--seconds takes a whole number" "$demo" --seconds abc
expect 2 "Unknown option 'bogus'" "$demo" --bogus

# The help command on standard input, and a line it does not know.
output=$( (echo help; echo "flood many"; sleep 1) | timeout 5 "$sim" 2>&1)
[[ $output == *"commands: "*"hangup | help"* ]] || { echo "FAIL: no help command: $output"; failures=$((failures + 1)); }
[[ $output == *"unknown command: flood many"* ]] || { echo "FAIL: bad command not named: $output"; failures=$((failures + 1)); }

# A screenshot that cannot be written is a failure, said so.
expect 1 "cannot write the screenshot to /nonexistent/dir/shot.png" \
  "$demo" --screenshot /nonexistent/dir/shot.png --seconds 0

echo "$failures failed"
[[ $failures -eq 0 ]]
