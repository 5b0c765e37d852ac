#!/usr/bin/env bash
# The one test command: install what is missing, build, start a private MariaDB, run every test,
# then the same suite built with AddressSanitizer + UndefinedBehaviorSanitizer with the fuzzers beside it.
#   ./test.sh            everything (what CI runs)
#   ./test.sh --quick    the normal build's tests only
#   ./test.sh -R regex   extra arguments go to ctest
# FUZZ_SECONDS (60, what CI runs) is how much processor time each fuzz target gets; TEST_JOBS how many tests
# run at once.
# At its end it prints how long each phase took and the slowest tests of each test phase.
set -uo pipefail
cd "$(dirname "$0")"

quick=0
ctest_args=()
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    *) ctest_args+=("$a") ;;
  esac
done
jobs=$(nproc)
# Most tests wait on peers, serial lines and timeouts rather than compute; the few that compute hold more
# than one slot (PROCESSORS in tests/CMakeLists.txt), so this does not overload the cores.
test_jobs=${TEST_JOBS:-$((jobs * 3))}
fuzz_seconds=${FUZZ_SECONDS:-60}

# Seconds since boot: a monotonic clock for the phase times.
now() { local up; read -r up _ </proc/uptime; echo "${up%.*}"; }
started=$(now)
phases=()
slowest=()
phase_at=0
phase_name=""
begin() { phase_name=$1; phase_at=$(now); echo "== $1"; }
end() { phases+=("$(printf '%-24s %5d s' "$phase_name" $(($(now) - phase_at)))"); }

notes=()
summary() {
  [ ${#notes[@]} -gt 0 ] && printf '%s\n' "${notes[@]}"
  echo "== time per phase"
  printf '  %s\n' "${phases[@]}"
  printf '  %-24s %5d s\n' "total" $(($(now) - started))
  [ ${#slowest[@]} -gt 0 ] && printf '%s\n' "${slowest[@]}"
}
db_started=0
fuzz_pid=""
finish() {
  # A run that ends early leaves no fuzzer behind
  if [ -n "$fuzz_pid" ] && kill -0 "$fuzz_pid" 2>/dev/null; then
    kill "$fuzz_pid" 2>/dev/null; pkill -INT -f '^build-fuzz/fuzz/fuzz_' 2>/dev/null
  fi
  [ "$db_started" = 1 ] && tools/dbserver.sh stop build/testdb
  summary
}
trap finish EXIT

# Why a test database server went away, in the output of a run that failed.
db_log_tail() {
  local log
  for log in build/testdb/error.log build-asan/testdb/error.log; do
    [ -f "$log" ] || continue
    echo "== the last 40 lines of $log"
    tail -n 40 "$log"
  done
}

# ctest in build folder $1 with the environment after it; its five slowest tests go to the summary.
# Should the shared database server end during the phase (its keeper starts it again and says why), the
# tests that failed meanwhile run once more, and the summary says so; a test that fails again fails the run.
run_tests() {
  local dir=$1 label=$2 keeper=build/testdb/keeper.log kept_at events
  shift 2
  kept_at=$(stat -c %s "$keeper" 2>/dev/null || echo 0)
  (cd "$dir" && env "$@" ctest -j"$test_jobs" --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"}) 2>&1 | tee "$dir/ctest.log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" = 0 ] || db_log_tail
  events=$(tail -c +"$((kept_at + 1))" "$keeper" 2>/dev/null)
  if [ -n "$events" ]; then
    notes+=("== the test database server ended during the $label's tests:" "$events")
    if [ "$rc" != 0 ]; then
      echo "== the test database server ended during these tests; the tests that failed run again:"
      echo "$events"
      (cd "$dir" && env "$@" ctest -j"$test_jobs" --rerun-failed --output-on-failure) 2>&1 | tee "$dir/ctest-again.log"
      rc=${PIPESTATUS[0]}
      notes+=("   the tests that had failed ran again: $([ "$rc" = 0 ] && echo passed || echo 'failed again')")
    fi
  fi
  slowest+=("== five slowest tests, $label")
  slowest+=("$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$dir/ctest.log" \
    | sort -rn | head -5 | awk '{printf "  %-32s %7.1f s\n", $2, $1}')")
  return "$rc"
}

begin "install"
tools/install-deps.sh || exit 1
end

begin "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
cmake --build build -j"$jobs" || exit 1
end

# The fuzz build and the fuzz targets: run at the lowest priority beside the tests and the sanitizer build,
# which mostly wait on peers, time-outs and each other, so the cores they leave idle fuzz instead of the
# phases taking turns.
# Prints its own lines and phase times into build-fuzz/run.log; exits non-zero on a fault or a failed build.
fuzz_all() {
  local t0 t1 rc=0 running=0 f
  t0=$(now)
  if ! { CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANEL_FUZZ=ON \
         >build-fuzz-configure.log 2>&1 && cmake --build build-fuzz -j"$jobs" >build-fuzz-build.log 2>&1; }; then
    cat build-fuzz-configure.log; tail -40 build-fuzz-build.log 2>/dev/null
    printf 'PHASE %-24s %5d s\n' "fuzz build (failed)" $(($(now) - t0))
    return 1
  fi
  t1=$(now)
  printf 'PHASE %-24s %5d s\n' "fuzz build" $((t1 - t0))
  rm -f build-fuzz/timeouts.list
  # Each target runs until it has had FUZZ_SECONDS of processor time, the time a target had when it ran
  # alone on its core: beside the tests it fuzzes in what they leave, afterwards on whole cores. libFuzzer's
  # own wall-clock bound (twenty times as long) ends it should it never get that much.
  fuzz() {
    local f=$1 name corpus work rc pid used=0 spent=0 runs at art restarts=0
    local budget=$((fuzz_seconds * $(getconf CLK_TCK)))
    name=$(basename "$f"); corpus="fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d); [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    : >"build-fuzz/$name.log"
    while :; do
      at=$(stat -c %s "build-fuzz/$name.log")
      "$f" -max_total_time=$((fuzz_seconds * 20)) -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$name-" "$work" >>"build-fuzz/$name.log" 2>&1 &
      pid=$!
      used=0
      while kill -0 "$pid" 2>/dev/null; do
        used=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo "$used")
        if [ $((spent + ${used:-0})) -ge "$budget" ]; then kill -INT "$pid" 2>/dev/null; break; fi
        sleep 0.5
      done
      wait "$pid"
      rc=$?
      spent=$((spent + ${used:-0}))
      # 72: libFuzzer's exit on an interrupt, here the end of the processor time
      [ "$rc" = 72 ] && { rc=0; break; }
      [ "$rc" = 0 ] && break
      # libFuzzer's time-out is wall-clock time: at the lowest priority beside the tests a unit of a couple
      # of seconds can be starved past it. Such a unit is run again on a free processor after the tests
      # (where a real hang still fails the run), and fuzzing goes on with the time left.
      art=$(tail -c +"$((at + 1))" "build-fuzz/$name.log" | sed -n 's/.*Test unit written to \(.*-timeout-[0-9a-f]*\).*/\1/p' | tail -1)
      if [ -n "$art" ] && [ "$restarts" -lt 3 ] && tail -c +"$((at + 1))" "build-fuzz/$name.log" | grep -q "ERROR: libFuzzer: timeout"; then
        echo "$art" >>build-fuzz/timeouts.list
        restarts=$((restarts + 1))
        continue
      fi
      break
    done
    rm -rf "$work"
    runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "build-fuzz/$name.log" | awk '{n += $1} END {print n + 0}')
    if [ "$rc" = 0 ]; then echo "-- $name: no fault ($runs runs)"; else printf -- '-- %s failed:\n%s\n' "$name" "$(tail -40 "build-fuzz/$name.log")"; fi
    return "$rc"
  }
  # One target per core: each is a single process.
  for f in build-fuzz/fuzz/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    if [ "$running" -ge "$jobs" ]; then wait -n || rc=1; running=$((running - 1)); fi
    fuzz "$f" &
    running=$((running + 1))
  done
  while [ "$running" -gt 0 ]; do wait -n || rc=1; running=$((running - 1)); done
  printf 'PHASE %-24s %5d s\n' "fuzzing, $fuzz_seconds CPU-s a target" $(($(now) - t1))
  return "$rc"
}

# Started again before each test phase: a server that went away in one phase does not fail the next.
start_db() {
  local dbenv
  dbenv=$(tools/dbserver.sh start build/testdb keep) || { db_log_tail; exit 1; }
  eval "$dbenv"
  db_started=1
}
start_db

# The fuzz build and the fuzzers start now, at the lowest priority: through the test phases and the
# sanitizer build they take only what those leave idle.
if [ "$quick" = 0 ]; then
  mkdir -p build-fuzz
  # Lowered before it starts anything, so every process it starts inherits the priority.
  (renice -n 19 -p "$BASHPID" >/dev/null 2>&1; fuzz_all >build-fuzz/run.log 2>&1) &
  fuzz_pid=$!
fi

status=0
begin "tests"
run_tests build "normal build" || status=1
end

begin "Debian package"
if (cd build && rm -f ./*.deb && cpack -G DEB >cpack.log 2>&1); then
  deb=$(ls build/*.deb)
  dpkg-deb -c "$deb" | tee build/package-contents.txt | awk '{print $1, $6}'
  for f in ./usr/bin/substation-panel ./usr/lib/systemd/system/substation-panel.service \
           ./etc/substation-panel/panel.conf ./etc/sudoers.d/substation-panel ./usr/share/substation-panel/sql/niz.sql; do
    grep -q " $f\$" build/package-contents.txt || { echo "package lacks $f"; status=1; }
  done
  grep -q -- "-rw------- .* ./etc/substation-panel/panel.conf" build/package-contents.txt \
    || { echo "panel.conf must be readable by its owner only"; status=1; }
else
  cat build/cpack.log; status=1
fi
end

if [ "$quick" = 0 ]; then
  begin "sanitizer build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPANEL_SANITIZE=ON -DPANEL_BENCH=OFF \
    >build-asan-configure.log 2>&1 || { cat build-asan-configure.log; exit 1; }
  cmake --build build-asan -j"$jobs"
  built=$?
  end

  if [ "$built" = 0 ]; then
    begin "sanitizer tests"
    start_db
    # Leak checking stays off: the Qt and MySQL client libraries keep process-long allocations.
    run_tests build-asan "sanitizer build" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 || status=1
    end
  else
    status=1
  fi

  begin "fuzzing after the tests"
  wait "$fuzz_pid" || status=1
  grep -v '^PHASE ' build-fuzz/run.log
  # Units that ran past the time-out beside the tests, run again now that the processors are free.
  if [ -s build-fuzz/timeouts.list ]; then
    while read -r art; do
      unit=${art#build-fuzz/}; target=${unit%%-timeout-*}
      if "build-fuzz/fuzz/$target" -timeout=30 "$art" >"$art.again.log" 2>&1; then
        echo "-- $target: a unit ran past the 30-s time-out beside the tests; on a free processor it took $(sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' "$art.again.log" | tail -1) ms: no hang ($art)"
      else
        printf -- '-- %s: a unit ran past the 30-s time-out on a free processor too (%s):\n%s\n' "$target" "$art" "$(tail -30 "$art.again.log")"
        status=1
      fi
    done < <(sort -u build-fuzz/timeouts.list)
  fi
  while read -r _ line; do phases+=("$line"); done < <(grep '^PHASE ' build-fuzz/run.log)
  end
fi

if [ "$status" = 0 ]; then echo "all tests passed"; else echo "some tests failed"; fi
exit $status
