# Sourced by the bench scripts: `best_of N command...` runs the command N
# times as a whole process and prints "seconds peak_kib status": the best
# wall-clock time and the lowest peak memory of the runs, and the last
# run's exit status. The last run's output stays in "$work/out" and
# "$work/err" ($work: the script's scratch folder).
best_of() {
  local rounds=$1 best_t="" best_m="" status=0
  shift
  for ((i = 0; i < rounds; i++)); do
    status=0
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || status=$?
    read -r t m <"$work/time"
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
    if [ -z "$best_m" ] || [ "$m" -lt "$best_m" ]; then best_m=$m; fi
  done
  echo "$best_t $best_m $status"
}
