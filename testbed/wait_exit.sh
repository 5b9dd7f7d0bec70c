# shellcheck shell=bash
# wait_exit PID SECONDS LOG: waits up to SECONDS for PID, a child of the
# calling shell, to end. A process that does not end is a hang, and a test
# that waits for it without a bound runs into its time-out with no clue why;
# so instead its threads' stacks and LOG are printed, it is killed, and the
# call fails. The child's status is still there for `wait PID`.
wait_exit() {
  local pid=$1 limit=$2 log=$3
  local end=$((SECONDS + limit))
  while kill -0 "$pid" 2>/dev/null; do
    if ((SECONDS >= end)); then
      echo "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) did not end within $limit s; its threads:"
      timeout 30 gdb -p "$pid" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' || true
      echo "--- $log"
      cat "$log" 2>/dev/null || true
      kill -9 "$pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}
