#!/usr/bin/env bash
# Cost of the alignment estimate against the cold launch it is part of, on two
# 5-minute stereo 44.1 kHz 16-bit WAVs made here (B is A delayed by 1,000
# samples, with independent noise mixed in).
#
# In the same invocation: the program's cold launch (launch until the address
# line, empty proxy cache) and qm-alignment-bench on the same files (both
# downmixes plus the estimate, as the session makes them). Prints medians and
# the estimate's share of the launch (target <= 10 %).
#
# Usage: bench/alignment.sh [build-dir]
# Environment: BENCH_RUNS (default 3), BENCH_SECONDS (default 300).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-300}

cmake --build "$build" --target quellmark-compare qm-alignment-bench >/dev/null
for tool in ffmpeg python3 "$build/qm-alignment-bench" "$build/quellmark-compare"; do
  command -v "$tool" >/dev/null || { echo "alignment.sh: $tool is required" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-align-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "making inputs in $work ..."
ffmpeg -v error -y -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=44100:a=0.4:seed=1" \
  -f lavfi -i "anoisesrc=d=$seconds:c=pink:r=44100:a=0.4:seed=2" \
  -filter_complex "[0][1]join=inputs=2:channel_layout=stereo" -c:a pcm_s16le "$work/a.wav"
ffmpeg -v error -y -i "$work/a.wav" \
  -f lavfi -i "anoisesrc=d=$seconds:c=white:r=44100:a=0.05:seed=3" \
  -filter_complex "[0]adelay=1000S|1000S[d];[1]aformat=channel_layouts=stereo[n];[d][n]amix=inputs=2:normalize=0,atrim=end_sample=$((seconds * 44100))" \
  -c:a pcm_s16le "$work/b.wav"

WORK="$work" RUNS="$runs" BUILD="$build" python3 - <<'PY'
import os, statistics, subprocess, sys, time

work, runs, build = os.environ["WORK"], int(os.environ["RUNS"]), os.environ["BUILD"]
a, b = f"{work}/a.wav", f"{work}/b.wav"

def cold_launch(cache):
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    start = time.monotonic()
    proc = subprocess.Popen([f"{build}/quellmark-compare", a, b], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    elapsed = None
    for line in proc.stdout:
        if line.startswith(b"http://"):
            elapsed = time.monotonic() - start
            break
    proc.terminate()
    proc.stdout.close()
    proc.wait()
    subprocess.run(["rm", "-rf", cache], check=True)
    if elapsed is None:
        sys.exit("no address line from quellmark-compare")
    return elapsed

launch = statistics.median(cold_launch(f"{work}/cache-{run}") for run in range(runs))
out = subprocess.run([f"{build}/qm-alignment-bench", a, b, str(runs)], check=True,
                     capture_output=True, text=True).stdout
values = dict(line.split(" ", 1) for line in out.splitlines())
cost = (float(values["downmix_ms"]) + float(values["estimate_ms"])) / 1000
print(f"estimate: {values['estimate']}")
print(f"cold launch (incl. the estimate):  {launch:7.3f} s")
print(f"downmixes + estimate:              {cost:7.3f} s  "
      f"(downmixes {float(values['downmix_ms']):.0f} ms, estimate {float(values['estimate_ms']):.0f} ms)")
share = cost / launch
print(f"share of the cold launch           {100 * share:6.1f} %  (target <= 10 %: {'ok' if share <= 0.10 else 'MISSED'})")
PY
