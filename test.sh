#!/usr/bin/env bash
# The one test command: install what is missing, build, start a private MariaDB, run every test,
# then the same suite built with AddressSanitizer + UndefinedBehaviorSanitizer, then the fuzzers.
#   ./test.sh            everything (what CI runs)
#   ./test.sh --quick    the normal build's tests only
#   ./test.sh -R regex   extra arguments go to ctest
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

tools/install-deps.sh || exit 1

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
cmake --build build -j"$jobs" || exit 1

eval "$(tools/dbserver.sh start build/testdb)" || exit 1
trap 'tools/dbserver.sh stop build/testdb' EXIT

status=0
(cd build && ctest -j2 --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"}) || status=1

echo "== Debian package"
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

if [ "$quick" = 0 ]; then
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPANEL_SANITIZE=ON -DPANEL_BENCH=OFF \
    >build-asan-configure.log 2>&1 || { cat build-asan-configure.log; exit 1; }
  if cmake --build build-asan -j"$jobs"; then
    # Leak checking stays off: the Qt and MySQL client libraries keep process-long allocations.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       ctest -j2 --output-on-failure ${ctest_args[@]+"${ctest_args[@]}"}) || status=1
  else
    status=1
  fi

  echo "== fuzzing"
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPANEL_FUZZ=ON \
       >build-fuzz-configure.log 2>&1 && cmake --build build-fuzz -j"$jobs"; then
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      name=$(basename "$f"); corpus="fuzz/corpus/${name#fuzz_}"
      work=$(mktemp -d); [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
      echo "-- $name for ${FUZZ_SECONDS:-60} s"
      if ! "$f" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=30 -rss_limit_mb=2048 -print_final_stats=0 \
           -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
        tail -40 "build-fuzz/$name.log"; status=1
      fi
      rm -rf "$work"
    done
  else
    cat build-fuzz-configure.log; status=1
  fi
fi

if [ "$status" = 0 ]; then echo "all tests passed"; else echo "some tests failed"; fi
exit $status
