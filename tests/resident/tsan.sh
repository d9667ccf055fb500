#!/usr/bin/env bash
# The two-thread resident runs under ThreadSanitizer: builds vesk with
# -fsanitize=thread into build-tsan/ (the executable only) and runs the case
# files in which the resident worker compiles admissions while the program
# goes on running evals, reading files and admitting files itself, then a
# bounded run of the random resident campaign. A data race makes
# ThreadSanitizer write its report to standard error, which these cases and
# the campaign require to be empty, and exit 66.
#   tests/resident/tsan.sh              the background cases of tests/cases/resident and the campaign
#   tests/resident/tsan.sh FILE.case..  the given case files
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/tools/setup.sh"
dir="$root/build-tsan"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DVESK_TSAN=ON -DVESK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" --target vesk -- -j"$(nproc)" >"$dir/build.log" 2>&1 || { grep -v '^\[' "$dir/build.log"; exit 1; }
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
cases=("$@")
campaign=0
if [ ${#cases[@]} -eq 0 ]; then
  cases=("$root"/tests/cases/resident/background_*.case "$root"/tests/cases/resident/apps.case)
  campaign=1
fi
failed=0
for c in "${cases[@]}"; do
  python3 "$root/tests/blackbox/run.py" case "$dir/vesk" "$c" || failed=1
done
if [ $campaign -eq 1 ]; then
  python3 "$root/tests/resident/campaign.py" "$dir/vesk" --count 48 --seed 7000 --jobs 2 || failed=1
fi
exit $failed
