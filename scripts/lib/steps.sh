# Steps of a long run, for bash scripts that source this file (scripts/test). Each step runs
# with its output in a log of its own, in the foreground or beside others; when it ends, one
# line says how it went, and the whole log follows only if it failed, so that no failure is
# buried under the output of the steps after it. `step_summary` ends the run with one line:
# PASSED, or FAILED naming each failed step and the tests that failed in it.
#
#   step NAME COMMAND...               runs COMMAND and waits for it (and for every step started)
#   step_start NAME COMMAND...         starts COMMAND beside the others
#   step_queue NAME AFTER COMMAND...   starts COMMAND once the steps AFTER names (a list
#                                      separated by commas) have ended; a name there with a
#                                      leading ~ may have failed, the others must have passed,
#                                      or the step is not run
#   step_wait                          waits for every step started and queued, reporting each
#                                      as it ends
#   step_failed NAME                   whether step NAME failed
#   step_summary                       the last line; its status is 0 only if every step passed
#
# Logs go to $step_logs (default build/logs), one a step, named after it.

step_logs=${step_logs:-build/logs}
declare -A step_names=() step_starts=()
declare -a step_failures=()
declare -A step_failed_names=() step_ended=()
declare -a step_queued=()  # entries: NAME, AFTER and the command quoted for eval, split by \x1f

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

step_queue() {  # NAME AFTER COMMAND...
  local name=$1 after=$2 command
  shift 2
  command=$(printf '%q ' "$@")
  step_queued+=("$name"$'\x1f'"$after"$'\x1f'"$command")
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
  step_ended[$name]=1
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

# Starts each queued step whose prerequisites have ended, and drops (saying so) each one that a
# failed prerequisite keeps from running.
step_start_ready() {
  local waiting=() prerequisites=() entry name after command ready blocked prerequisite
  for entry in "${step_queued[@]}"; do
    IFS=$'\x1f' read -r name after command <<<"$entry"
    ready=1 blocked=""
    IFS=',' read -ra prerequisites <<<"$after"
    for prerequisite in "${prerequisites[@]}"; do
      prerequisite=${prerequisite# }
      if [ -z "${step_ended[${prerequisite#\~}]:-}" ]; then
        ready=0
      elif [ "${prerequisite:0:1}" != "~" ] && step_failed "$prerequisite"; then
        blocked=$prerequisite
      fi
    done
    if [ -n "$blocked" ]; then
      echo "not run: $name ($blocked failed)"
      step_ended[$name]=1
      step_failed_names[$name]=1
    elif [ "$ready" -eq 1 ]; then
      eval "step_start \"\$name\" $command"
    else
      waiting+=("$entry")
    fi
  done
  step_queued=(${waiting[@]+"${waiting[@]}"})
}

step_wait() {
  local pid status before
  while :; do
    # Dropping a step can make others ready, or dropped, in turn.
    before=-1
    while [ "$before" -ne ${#step_queued[@]} ]; do
      before=${#step_queued[@]}
      step_start_ready
    done
    [ ${#step_names[@]} -gt 0 ] || break
    status=0
    wait -n -p pid "${!step_names[@]}" || status=$?
    step_report "$pid" "$status"
  done
  local entry
  for entry in ${step_queued[@]+"${step_queued[@]}"}; do
    echo "not run: ${entry%%$'\x1f'*} (a step it waits for was never started)"
    step_failures+=("${entry%%$'\x1f'*} (not run)")
  done
  step_queued=()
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
