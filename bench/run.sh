#!/usr/bin/env bash
# Times tessvane against baselines and floors, interleaved (tool, baseline,
# floors, tool, baseline, ...) so that the machine's load falls on all of
# them alike, and counts the tool's system calls.
#   bench/run.sh [path/to/tessvane [path/to/other-tessvane]]
# (default: build/tessvane; a second build, if given, is timed beside it).
# tessvane-unglue is taken from beside each tessvane.
# Needs cc, strace, python3 and tar (Debian packages gcc, strace, python3, tar).
#
# Sets, each in a scratch folder:
#   full     all 1,004 slots of 1,039 bytes: the volume ends near its limit;
#            baseline: reading every resource once and writing it once (cat)
#   empty    no resource files; baseline: a process that does nothing (true)
#   crowded  20,000 unrelated files and 50 resources;
#            baseline: one pass over the directory (ls -f)
# Floors, small C programs in bench/:
#   noop     floor_noop.c: start and end
#   list     floor_list.c: one pass over the directory
#   job      floor_job.c: the whole job (lock, scan, five files staged,
#            copied and swapped) with minimal checks
#   durable  floor_job.c durable: the same job done durably in the cheapest
#            sound way (each new file synced, then its folder): the bound
# Every timed run starts from a synced disk (see interleave.c).
# Then tessvane-unglue -c in the full set's folder, against a glue there,
# and tessvane-unglue over the packed full set:
#   extract  -d out, into a new folder and into an empty one; baseline:
#            cp -r of the 1,004 resource files, the same ways, and the
#            durable floor: that cp -r and one sync of its file system
#   test     -t; floor: floor_test.c, mapping the directory files and the
#            volumes they name and looking at every record header once
#   spread   -t and -d out over the same records in four volumes, against
#            one; spread_volumes.py lays them out
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-build/tessvane}")
other=${2:+$(realpath "$2")}
for command in cc strace python3 tar; do
    command -v "$command" >/dev/null || { echo "bench: $command is missing" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

unglue=$(dirname "$tool")/tessvane-unglue
for program in interleave floor_noop floor_list floor_job floor_test; do
    cc -O2 -o "$scratch/$program" "$here/$program.c"
done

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
header="set tool_ms"
[ -n "$other" ] && header+=" other_ms"
printf '%s\n' "$header base_ms /base /noop /list /job /durable syscalls"
for set in full empty crowded; do
    case $set in
        full) baseline=(sh -c 'cat SOUND.* PICTURE.* VIEW.* LOGIC.* > out') ;;
        empty) baseline=(true) ;;
        crowded) baseline=(sh -c 'ls -f > /dev/null') ;;
    esac
    cd "$scratch/$set"
    "$tool" >/dev/null   # the outputs exist from here on, as in everyday use
    commands=("$tool")
    [ -n "$other" ] && commands+=(:: "$other")
    commands+=(:: "${baseline[@]}" :: "$scratch/floor_noop" :: "$scratch/floor_list" :: "$scratch/floor_job" ::
        "$scratch/floor_job" durable)
    mapfile -t medians < <("$scratch/interleave" "$runs" 5 "${commands[@]}")
    strace -f -c -o "$scratch/$set.strace" "$tool" >/dev/null
    calls=$(awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$scratch/$set.strace")
    python3 - "$set" "$calls" "${medians[@]}" <<'PY'
import sys
name, calls, *medians = sys.argv[1:]
medians = [float(m) for m in medians]
tool, *rest = medians
others, (base, noop, listing, job, durable) = rest[:-5], rest[-5:]
line = [name, f"{tool:.3f}"] + [f"{o:.3f}" for o in others] + [f"{base:.3f}"]
line += [f"{tool / floor:.2f}" for floor in (base, noop, listing, job, durable)] + [calls]
print(" ".join(line))
PY
done

# The reader's comparison, in the full set's folder (its resources beside
# the set), against a glue of that folder, which rewrites the same set.
cd "$scratch/full"
mapfile -t compare_medians < <("$scratch/interleave" "$runs" 5 "$unglue" -c :: "$tool")
strace -f -c -o "$scratch/compare.strace" "$unglue" -c >/dev/null
compare_calls=$(awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$scratch/compare.strace")
python3 - "$compare_calls" "${compare_medians[@]}" <<'PY'
import sys
calls, compare, glue = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"unglue -c, full set {compare:.3f} ms, glue {glue:.3f} ms, ratio {compare / glue:.2f}, {calls} system calls")
PY

# The reader, over the full set packed; the resources stay in a folder of
# their own for cp.
mkdir "$scratch/packed"
(cd "$scratch/full" && cp VOL.0 SNDDIR PICDIR VIEWDIR LOGDIR "$scratch/packed/" && mkdir -p "$scratch/packed/resources" &&
    cp SOUND.* PICTURE.* VIEW.* LOGIC.* "$scratch/packed/resources/")
cd "$scratch/packed"
# A second build's reader, if given, is timed beside the first.
other_unglue=()
[ -n "$other" ] && other_unglue=(:: "$(dirname "$other")/tessvane-unglue")
mapfile -t medians < <("$scratch/interleave" -b 'rm -rf out' "$runs" 5 "$unglue" -d out \
    ${other:+"${other_unglue[@]}" -d out} :: cp -r resources out :: sh -c 'cp -r resources out && sync -f out')
mapfile -t into_existing < <("$scratch/interleave" -b 'rm -rf out && mkdir out' "$runs" 5 "$unglue" -d out \
    ${other:+"${other_unglue[@]}" -d out} :: cp -r resources/. out :: sh -c 'cp -r resources/. out && sync -f out')
rm -rf out
strace -f -c -o "$scratch/extract.strace" "$unglue" -d out >/dev/null
rm -rf out
extract_calls=$(awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$scratch/extract.strace")
mapfile -t test_medians < <("$scratch/interleave" "$runs" 5 "$unglue" -t ${other:+"${other_unglue[@]}" -t} :: \
    "$scratch/floor_test" :: "$scratch/floor_noop")
# One resource on standard output, against cat of its file.
mapfile -t print_medians < <("$scratch/interleave" "$runs" 5 "$unglue" -p SOUND.0 :: cat resources/SOUND.0)
python3 - "$extract_calls" "${#other_unglue[@]}" "${medians[@]}" "${into_existing[@]}" "${test_medians[@]}" \
    "${print_medians[@]}" <<'PY'
import sys
calls, paired, *values = sys.argv[1:]
values = [float(v) for v in values]
width = 4 if paired != "0" else 3
new, existing = values[:width], values[width:2 * width]
test, (printed, cat) = values[2 * width:-2], values[-2:]
def other(times):
    return f", other {times[1]:.3f} ms ({times[0] / times[1]:.3f} of it)" if width == 4 else ""
print(f"unglue -d out, new folder {new[0]:.3f} ms{other(new)}, cp -r {new[-2]:.3f} ms, "
      f"ratio {new[0] / new[-2]:.2f}; durable floor {new[-1]:.3f} ms, ratio {new[0] / new[-1]:.2f}; "
      f"{calls} system calls")
print(f"unglue -d out, empty folder {existing[0]:.3f} ms{other(existing)}, cp -r {existing[-2]:.3f} ms, "
      f"ratio {existing[0] / existing[-2]:.2f}; durable floor {existing[-1]:.3f} ms, "
      f"ratio {existing[0] / existing[-1]:.2f}")
print(f"unglue -t {test[0]:.3f} ms{other(test)}, floor_test {test[-2]:.3f} ms, ratio {test[0] / test[-2]:.2f}; "
      f"no-op {test[-1]:.3f} ms")
print(f"unglue -p SOUND.0 {printed:.3f} ms, cat of its file {cat:.3f} ms, ratio {printed / cat:.2f}")
PY
# The reader beside 100,000 other files, against tar with an archive of
# the same 1,004 resources: into a crowded folder, all and one; -t in a
# crowded folder against -t alone; -o over an earlier extraction against
# tar's --overwrite.
mkdir "$scratch/crowd" "$scratch/crowd/out" "$scratch/crowd/set"
python3 - "$scratch/crowd" <<'PY'
import os, sys
root = sys.argv[1]
for folder in ("out", "set"):
    for number in range(100000):
        open(os.path.join(root, folder, f"other-{number:06}.dat"), "wb").close()
PY
(cd "$scratch/packed" && cp VOL.0 SNDDIR PICDIR VIEWDIR LOGDIR "$scratch/crowd/set/" &&
    tar -cf "$scratch/crowd/resources.tar" -C resources .)
cd "$scratch/crowd"
clean='rm -f out/SOUND.* out/PICTURE.* out/VIEW.* out/LOGIC.*'
mapfile -t crowd_medians < <("$scratch/interleave" -b "$clean" "$runs" 5 "$unglue" -C "$scratch/packed" -d "$PWD/out" \
    :: tar -xf resources.tar -C out :: sh -c 'tar -xf resources.tar -C out && sync -f out')
mapfile -t one_medians < <("$scratch/interleave" -b "$clean" "$runs" 5 "$unglue" -C "$scratch/packed" -d "$PWD/out" \
    VIEW.3 :: tar -xf resources.tar -C out ./VIEW.3)
mapfile -t crowd_test < <("$scratch/interleave" "$runs" 5 "$unglue" -C set -t :: "$unglue" -C "$scratch/packed" -t)
mkdir over && tar -xf resources.tar -C over
mapfile -t over_medians < <("$scratch/interleave" "$runs" 5 "$unglue" -C "$scratch/packed" -o -d "$PWD/over" \
    :: tar -xf resources.tar --overwrite -C over :: sh -c 'tar -xf resources.tar --overwrite -C over && sync -f over')
strace -f -c -o "$scratch/over.strace" "$unglue" -C "$scratch/packed" -q -o -d "$PWD/over"
over_calls=$(awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$scratch/over.strace")
python3 - "$over_calls" "${crowd_medians[@]}" "${one_medians[@]}" "${crowd_test[@]}" "${over_medians[@]}" <<'PY'
import sys
calls, *values = sys.argv[1:]
crowd, tar, durable_crowd, one, tar_one, test, alone, over, tar_over, durable_over = (float(v) for v in values)
print(f"unglue -d, beside 100,000 files {crowd:.3f} ms, tar -xf {tar:.3f} ms, ratio {crowd / tar:.2f}; "
      f"durable floor (and sync -f) {durable_crowd:.3f} ms, ratio {crowd / durable_crowd:.2f}")
print(f"unglue -d VIEW.3, beside 100,000 files {one:.3f} ms, tar -xf of it {tar_one:.3f} ms, ratio {one / tar_one:.2f}")
print(f"unglue -t beside 100,000 files {test:.3f} ms, -t alone {alone:.3f} ms, ratio {test / alone:.2f}")
print(f"unglue -o over 1,004 files {over:.3f} ms, tar -xf --overwrite {tar_over:.3f} ms, ratio {over / tar_over:.2f}; "
      f"durable floor (and sync -f) {durable_over:.3f} ms, ratio {over / durable_over:.2f}; "
      f"{int(calls) / 1004:.2f} system calls a file")
PY
# The reader over the same 1,004 records spread over four volumes (record
# i of the packed set, in kind and number order, in VOL.(i % 4)), against
# the set in one volume: -t, and -d into a new folder.
mkdir "$scratch/spread"
python3 "$here/spread_volumes.py" "$scratch/packed" "$scratch/spread" 4
cd "$scratch"
mapfile -t spread_test < <("$scratch/interleave" "$runs" 5 "$unglue" -C spread -t :: "$unglue" -C packed -t :: \
    "$scratch/floor_test" spread :: "$scratch/floor_test" packed)
mapfile -t spread_extract < <("$scratch/interleave" -b 'rm -rf out' "$runs" 5 "$unglue" -C spread -d "$PWD/out" :: \
    "$unglue" -C packed -d "$PWD/out")
rm -rf out
python3 - "${spread_test[@]}" "${spread_extract[@]}" <<'PY'
import sys
test, test_one, floor, floor_one, extract, extract_one = (float(v) for v in sys.argv[1:])
print(f"unglue -t, four volumes {test:.3f} ms, one volume {test_one:.3f} ms, ratio {test / test_one:.2f}; "
      f"floor_test four volumes {floor:.3f} ms, one {floor_one:.3f} ms, ratio {floor / floor_one:.2f}")
print(f"unglue -d out, four volumes {extract:.3f} ms, one volume {extract_one:.3f} ms, "
      f"ratio {extract / extract_one:.2f}")
PY
echo "medians of $runs interleaved runs each; ratios are the tool's; $(nproc) cores; $(date -u +%Y-%m-%d)"
