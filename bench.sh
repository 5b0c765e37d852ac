#!/usr/bin/env bash
# Build the benchmarks (optimised), start a private MariaDB, run every bench/bench_*.cpp program
# and print all figures in one table.   ./bench.sh [filter-regex]
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPANEL_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
eval "$(tools/dbserver.sh start build-bench/benchdb)"
trap 'tools/dbserver.sh stop build-bench/benchdb' EXIT
out=build-bench/results
rm -rf "$out"; mkdir -p "$out"
for b in build-bench/bench/bench_*; do
  name=$(basename "$b")
  # programs only: not the *_autogen folders, nor a binary left from a benchmark whose source is gone
  [ -f "$b" ] && [ -x "$b" ] && [ -f "bench/$name.cpp" ] || continue
  if [ -n "${1:-}" ] && ! [[ "$name" =~ $1 ]]; then continue; fi
  echo "running $name" >&2
  TZ=:/etc/localtime QT_QPA_PLATFORM=offscreen "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.txt" 2>&1 \
    || echo "$name failed, see $out/$name.txt" >&2
done
/usr/bin/python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
# Each benchmark program's results, in the order of their names; a file that cannot be read is skipped.
def results():
    for f in sorted(os.listdir(out)):
        if not f.endswith(".json"):
            continue
        try:
            yield json.load(open(os.path.join(out, f)))
        except Exception:
            continue

rows = []
cores = "?"
for data in results():
    cores = data.get("context", {}).get("num_cpus", cores)
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            rows.append((b["name"], "error: " + b.get("error_message", ""), ""))
            continue
        t = "%.3f %s" % (b.get("real_time", 0), b.get("time_unit", ""))
        extra = []
        for k, v in b.items():
            if k in ("items_per_second", "bytes_per_second") or (isinstance(v, float) and k not in (
                    "real_time", "cpu_time", "iterations", "repetitions", "repetition_index", "threads", "family_index",
                    "per_family_instance_index")):
                extra.append("%s=%.4g" % (k, v))
        rows.append((b["name"], t, " ".join(extra)))
w = max([len(r[0]) for r in rows] + [9])
print("cores: %s   load average: %s" % (cores, open("/proc/loadavg").read().split()[0:3]))
print("%-*s  %-16s  %s" % (w, "benchmark", "time", "figures"))
for r in rows:
    print("%-*s  %-16s  %s" % (w, r[0], r[1], r[2]))

# Database-bound figures against their floors, each measured in turns with its floor in the same run.
floors = []
for data in results():
    for b in data.get("benchmarks", []):
        if "ratio_to_floor" in b and not b.get("error_occurred"):
            mine = next((b[k] for k in ("tick_ms", "panel_ms") if k in b), 0)
            floors.append((b["name"], mine, b.get("floor_ms", 0), b["ratio_to_floor"], b.get("old_over_new")))
if floors:
    print()
    print("database work against its floor (same run, in turns)")
    print("%-*s  %10s  %10s  %8s  %s" % (w, "benchmark", "ms", "floor ms", "ratio", "old path / new"))
    for name, mine, floor, ratio, old in floors:
        print("%-*s  %10.2f  %10.2f  %8.2f  %s" % (w, name, mine, floor, ratio, "" if old is None else "%.1f" % old))
anchors = []
for data in results():
    for b in data.get("benchmarks", []):
        if "ratio_to_plain" in b and not b.get("error_occurred"):
            anchors.append((b["name"], b.get("requests_per_s", 0), b.get("plain_libmodbus_requests_per_s", 0), b["ratio_to_plain"]))
if anchors:
    print()
    print("Modbus server against a plain libmodbus server (same run, in turns; goal: ratio >= 1)")
    print("%-*s  %12s  %12s  %8s" % (w, "benchmark", "requests/s", "plain req/s", "ratio"))
    for name, mine, plain, ratio in anchors:
        print("%-*s  %12.0f  %12.0f  %8.2f" % (w, name, mine, plain, ratio))
table = os.path.join(out, "bench_formula.txt")
if os.path.exists(table):
    text = open(table).read()
    at = text.find("formula evaluations per second")
    if at >= 0:
        print()
        print(text[at:].rstrip())
PY
