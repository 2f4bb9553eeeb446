#!/usr/bin/env bash
# Times tessvane against baselines that do the unavoidable part of its work,
# on the same machine in the same run, and counts its system calls.
#   bench/run.sh [path/to/tessvane]     (default: build/tessvane)
# Needs hyperfine, strace and python3 (Debian packages of those names).
# Sets, each in a scratch folder:
#   full     all 1,004 slots of 1,039 bytes: the volume ends near its limit;
#            baseline: reading every resource once and writing it once (cat)
#   empty    no resource files; baseline: a process that does nothing (true)
#   crowded  20,000 unrelated files and 50 resources;
#            baseline: one pass over the directory (ls -f)
set -euo pipefail
tool=$(realpath "${1:-build/tessvane}")
for command in hyperfine strace python3; do
    command -v "$command" >/dev/null || { echo "bench: $command is missing" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(1)
def put(folder, name, size):
    with open(os.path.join(root, folder, name), "wb") as f:
        f.write(random.randbytes(size))
for folder in ("full", "empty", "crowded"):
    os.mkdir(os.path.join(root, folder))
for base in ("SOUND", "PICTURE", "VIEW", "LOGIC"):
    for number in range(251):
        put("full", f"{base}.{number}", 1039)
for number in range(20000):
    put("crowded", f"unrelated-{number:05}.dat", 0)
for number in range(50):
    put("crowded", f"VIEW.{number}", 1000)
PY

runs=${BENCH_RUNS:-200}
printf '%-8s %12s %12s %7s %7s %10s\n' set tool_ms base_ms ratio target syscalls
for set in full empty crowded; do
    case $set in
        full) baseline="sh -c 'cat SOUND.* PICTURE.* VIEW.* LOGIC.* > out'"; target=0.9 ;;
        empty) baseline="true"; target=2.5 ;;
        crowded) baseline="sh -c 'ls -f > /dev/null'"; target=1.0 ;;
    esac
    cd "$scratch/$set"
    "$tool" >/dev/null   # the outputs exist from here on, as in everyday use
    hyperfine -N --warmup 5 --runs "$runs" --export-json "$scratch/$set.json" \
        --output=null "$tool" "$baseline" >/dev/null 2>&1
    strace -f -c -o "$scratch/$set.strace" "$tool" >/dev/null
    calls=$(awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$scratch/$set.strace")
    python3 - "$scratch/$set.json" "$set" "$target" "$calls" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
tool, base = (r["median"] * 1000 for r in results)
print(f"{sys.argv[2]:<8} {tool:12.3f} {base:12.3f} {tool / base:7.2f} {float(sys.argv[3]):7.2f} {sys.argv[4]:>10}")
PY
done
echo "medians of $runs runs each; $(nproc) cores; $(date -u +%Y-%m-%d)"
