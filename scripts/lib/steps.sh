# Steps of a long run, for bash scripts that source this file (scripts/test). Each step runs
# with its output in a log of its own, in the foreground or beside others; when it ends, one
# line says how it went, and the whole log follows only if it failed, so that no failure is
# buried under the output of the steps after it. `step_summary` ends the run with one line:
# PASSED, or FAILED naming each failed step and the tests that failed in it.
#
#   step NAME COMMAND...          runs COMMAND and waits for it (and for every step started)
#   step_start NAME COMMAND...    starts COMMAND beside the others
#   step_wait                     waits for every step started, reporting each as it ends
#   step_failed NAME              whether step NAME failed
#   step_summary                  the last line; its status is 0 only if every step passed
#
# Logs go to $step_logs (default build/logs), one a step, named after it.

step_logs=${step_logs:-build/logs}
declare -A step_names=() step_starts=()
declare -a step_failures=()
declare -A step_failed_names=()

step_log() {  # NAME
  echo "$step_logs/${1// /-}.log"
}

step_start() {  # NAME COMMAND...
  local name=$1
  shift
  mkdir -p "$step_logs"
  "$@" >"$(step_log "$name")" 2>&1 </dev/null &
  step_names[$!]=$name
  step_starts[$!]=$SECONDS
}

# The tests that ctest's closing list in a log names as failed, comma-separated.
step_failed_tests() {  # LOG
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]*[0-9]* - \(.*\) ([^()]*)$/\1/p' "$1" |
    paste -sd, - | sed 's/,/, /g'
}

step_report() {  # PID STATUS
  local name=${step_names[$1]} seconds=$((SECONDS - step_starts[$1])) log
  log=$(step_log "$name")
  unset "step_names[$1]" "step_starts[$1]"
  if [ "$2" -eq 0 ]; then
    echo "passed: $name (${seconds} s; log: $log)"
    return
  fi
  local tests
  tests=$(step_failed_tests "$log")
  echo "---- $log"
  cat "$log"
  echo "---- FAILED: $name, status $2 after ${seconds} s${tests:+: $tests} (log: $log)"
  step_failures+=("$name${tests:+ ($tests)}")
  step_failed_names[$name]=1
}

step_wait() {
  local pid status
  while [ ${#step_names[@]} -gt 0 ]; do
    status=0
    wait -n -p pid "${!step_names[@]}" || status=$?
    step_report "$pid" "$status"
  done
}

step() {  # NAME COMMAND...
  step_start "$@"
  step_wait
}

step_failed() {  # NAME
  [ -n "${step_failed_names[$1]:-}" ]
}

step_summary() {
  if [ ${#step_failures[@]} -eq 0 ]; then
    echo "PASSED"
    return 0
  fi
  local IFS=';'
  local joined="${step_failures[*]}"
  echo "FAILED: ${joined//;/; }"
  return 1
}
