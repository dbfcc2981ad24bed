#!/usr/bin/env bash
# Launch cost of quellmark-compare against the reference tools, on inputs made
# here: two 5-minute stereo 44.1 kHz 16-bit WAVs, a 24-bit 96 kHz pair and two
# 60-minute stereo 44.1 kHz WAVs.
#
# Times "launch until the address line appears on stdout" with a cold and a
# warm proxy cache, each with and without --loudness-match, and in the same
# invocation the reference tools on the same files: sha256sum plus `flac -5`
# for both files (and `ffmpeg -af ebur128` for both in the loudness runs).
# Prints medians of the wall-clock time and of the CPU time (user + system),
# their ratios to the reference tools', the program's peak RSS
# (/usr/bin/time -v) and its resident memory while serving (VmRSS once the
# address line is out), then the alignment estimate's share of the cold
# launch (bench/alignment.sh). With a second binary (an earlier build), both
# run side by side on the same inputs, "before" and "after", so that the
# figures compare on a shared, loaded machine.
# A warm launch only hashes and reads the proxies' headers; the full check
# of a cached proxy (every frame's CRC and the STREAMINFO MD5) happens as the
# workbench decodes it, beside playback. Its cost is printed separately, as
# `flac -t` over the warm cache's proxies, and is not part of the launch.
#
# Usage: bench/intake.sh [build-dir] [earlier-binary]
# Environment: BENCH_RUNS (default 3), BENCH_SECONDS (default 300),
#              BENCH_HIRES_SECONDS (default 120; 0 skips the hires pair),
#              BENCH_LONG_SECONDS (default 3600; 0 skips the long pair),
#              BENCH_LONG_RUNS (default 1), BENCH_ALIGNMENT=0 skips
#              bench/alignment.sh, BENCH_LOUDNESS=0 skips the
#              --loudness-match runs, BENCH_KEEP=1 keeps the inputs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-300}
hires_seconds=${BENCH_HIRES_SECONDS:-120}
long_seconds=${BENCH_LONG_SECONDS:-3600}
long_runs=${BENCH_LONG_RUNS:-1}
before=${2:-}
if [[ -n "$before" ]]; then before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before"); fi

for tool in ffmpeg flac sha256sum python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "intake.sh: $tool is required" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-bench.XXXXXX")
if [[ "${BENCH_KEEP:-0}" != 1 ]]; then trap 'rm -rf "$work"' EXIT; fi

# Pink noise over a tone, independent per channel, so that FLAC has real work
# (a duplicated channel would collapse under stereo decorrelation).
make_wav() {  # out rate codec seconds seed amplitude
  local out=$1 rate=$2 codec=$3 length=$4 seed=$5 amplitude=$6
  ffmpeg -v error -y \
    -f lavfi -i "anoisesrc=d=$length:c=pink:r=$rate:a=$amplitude:seed=$seed" \
    -f lavfi -i "anoisesrc=d=$length:c=pink:r=$rate:a=$amplitude:seed=$((seed + 1))" \
    -f lavfi -i "sine=f=220:d=$length:r=$rate" \
    -filter_complex "[0][2]amix=inputs=2[l];[1][2]amix=inputs=2[r];[l][r]join=inputs=2:channel_layout=stereo" \
    -c:a "$codec" "$out"
}

echo "making inputs in $work ..."
make_wav "$work/cd_a.wav" 44100 pcm_s16le "$seconds" 1 0.4
make_wav "$work/cd_b.wav" 44100 pcm_s16le "$seconds" 3 0.25
if [[ "$hires_seconds" != 0 ]]; then
  make_wav "$work/hires_a.wav" 96000 pcm_s24le "$hires_seconds" 5 0.4
  make_wav "$work/hires_b.wav" 96000 pcm_s24le "$hires_seconds" 7 0.25
fi
if [[ "$long_seconds" != 0 ]]; then
  make_wav "$work/long_a.wav" 44100 pcm_s16le "$long_seconds" 9 0.4
  make_wav "$work/long_b.wav" 44100 pcm_s16le "$long_seconds" 11 0.25
fi

program=("$build/quellmark-compare")

WORK="$work" RUNS="$runs" LONG_RUNS="$long_runs" PROGRAM="${program[0]}" BEFORE="$before" python3 - <<'PY'
import os, re, resource, statistics, subprocess, sys, time

work = os.environ["WORK"]
programs = [("after", os.environ["PROGRAM"])]
if os.environ.get("BEFORE"):
    programs.insert(0, ("before", os.environ["BEFORE"]))

def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def timed(argv):
    """Wall-clock and CPU seconds of one reference command."""
    start, cpu = time.monotonic(), children_cpu()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start, children_cpu() - cpu

def add(a, b):
    return (a[0] + b[0], a[1] + b[1])

def reference(a, b, loudness):
    total = timed(["sha256sum", a, b])
    for i, f in enumerate((a, b)):
        total = add(total, timed(["flac", "-5", "-f", "-s", "-o", f"{work}/ref{i}.flac", f]))
    if loudness:
        for f in (a, b):
            total = add(total, timed(["ffmpeg", "-nostats", "-hide_banner", "-i", f, "-af", "ebur128",
                                      "-f", "null", "-"]))
    return total

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []

def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))
    except (OSError, AttributeError):
        return 0

def launch(program, a, b, cache, loudness):
    """Seconds until the address line, CPU seconds, the peak RSS and the RSS while serving, in KiB."""
    report = f"{work}/time.txt"
    argv = ["/usr/bin/time", "-v", "-o", report, program, a, b]
    if loudness:
        argv.append("--loudness-match")
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    elapsed = None
    for line in proc.stdout:
        if line.startswith(b"http://"):
            elapsed = time.monotonic() - start
            break
    if elapsed is None:
        proc.wait()
        sys.exit(f"no address line from {program} (status {proc.returncode})")
    time.sleep(0.5)  # serving: the launch's buffers are gone
    serving = max((resident_kib(child) for child in children(proc.pid)), default=0)
    for child in children(proc.pid):  # the program itself, under /usr/bin/time
        try:
            os.kill(child, 15)
        except ProcessLookupError:
            pass
    proc.stdout.close()
    proc.wait()
    with open(report) as f:
        text = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([0-9.]+)", text).group(1)) for kind in ("User", "System"))
    return elapsed, cpu, rss, serving

def verification_seconds(cache):
    """`flac -t` over every FLAC proxy in the cache: frame CRCs and MD5."""
    directory = os.path.join(cache, "quellmark-compare")
    proxies = sorted(os.path.join(directory, name) for name in os.listdir(directory) if name.endswith(".flac"))
    return timed(["flac", "-t", "-s", *proxies])[0] if proxies else 0.0

short_targets = {"cold": 0.55, "warm": 0.05, "loudness cold": 0.5, "loudness warm": None}
pairs = [("44.1 kHz/16-bit, stereo", f"{work}/cd_a.wav", f"{work}/cd_b.wav", int(os.environ["RUNS"]), short_targets,
          200)]
if os.path.exists(f"{work}/hires_a.wav"):
    pairs.append(("96 kHz/24-bit, stereo", f"{work}/hires_a.wav", f"{work}/hires_b.wav", int(os.environ["RUNS"]),
                  short_targets, None))
if os.path.exists(f"{work}/long_a.wav"):
    # The long pair's warm target is in seconds, not a ratio.
    pairs.append(("44.1 kHz/16-bit, stereo, long", f"{work}/long_a.wav", f"{work}/long_b.wav",
                  int(os.environ["LONG_RUNS"]), {"cold": 0.55, "warm": "1.5 s", "loudness cold": None, "loudness warm": None},
                  1024))

loudness_modes = (False, True) if os.environ.get("BENCH_LOUDNESS", "1") != "0" else (False,)
for name, program in programs:
    print(f"{name}: {program}")
print("figures are medians; ratios are to the reference tools run in the same loop")
for title, a, b, runs, targets, rss_target in pairs:
    minutes = (os.path.getsize(a) - 44) / (44100 * 4 if "44.1" in title else 96000 * 6) / 60
    print(f"\n== {title}, {minutes:.0f} min: {os.path.getsize(a) / 2**20:.1f} MiB + {os.path.getsize(b) / 2**20:.1f} MiB, {runs} run(s)")
    results = {}  # (program, kind) -> [(wall, cpu)], kind -> reference [(wall, cpu)]
    peak = {name: 0 for name, _ in programs}
    serving = {name: 0 for name, _ in programs}
    verification = []
    for loudness in loudness_modes:
        for run in range(runs):
            results.setdefault(("reference", loudness), []).append(reference(a, b, loudness))
            for name, program in programs:
                cache = f"{work}/cache-{name}-{loudness}-{run}"
                for kind in ("cold", "warm"):
                    seconds, cpu, rss, resident = launch(program, a, b, cache, loudness)
                    results.setdefault((name, ("loudness " if loudness else "") + kind), []).append((seconds, cpu))
                    peak[name] = max(peak[name], rss)
                    serving[name] = max(serving[name], resident)
                if not loudness and name == "after":
                    verification.append(verification_seconds(cache))
                subprocess.run(["rm", "-rf", cache], check=True)
    for loudness in loudness_modes:
        ref = results[("reference", loudness)]
        ref_wall = statistics.median(r[0] for r in ref)
        ref_cpu = statistics.median(r[1] for r in ref)
        label = "reference ... + ffmpeg -af ebur128 x2" if loudness else "reference sha256sum + flac -5 x2"
        print(f"{label:40s} {ref_wall:7.3f} s   cpu {ref_cpu:7.3f} s")
        for kind in ("cold", "warm"):
            name_kind = ("loudness " if loudness else "") + kind
            target = targets[name_kind]
            for name, _ in programs:
                values = results[(name, name_kind)]
                wall = statistics.median(v[0] for v in values)
                cpu = statistics.median(v[1] for v in values)
                ratio, cpu_ratio = wall / ref_wall, cpu / ref_cpu
                if target is None:
                    verdict = ""
                elif isinstance(target, str):
                    limit = float(target.split()[0])
                    verdict = f"(target <= {target}: {'ok' if wall <= limit else 'MISSED'})"
                else:
                    verdict = f"(target <= {target}: {'ok' if ratio <= target else 'MISSED'})"
                print(f"  {name:6s} {name_kind:14s} {wall:7.3f} s ratio {ratio:6.3f}   cpu {cpu:7.3f} s ratio {cpu_ratio:6.3f} {verdict}")
        if not loudness and verification:
            print(f"background verification of both proxies (CRC + MD5, flac -t, beside playback): "
                  f"{statistics.median(verification):7.3f} s")
    for name, _ in programs:
        verdict = f" (target <= {rss_target} MiB: {'ok' if peak[name] / 1024 <= rss_target else 'MISSED'})" if rss_target else ""
        print(f"  {name:6s} peak RSS {peak[name] / 1024:7.1f} MiB{verdict}; RSS while serving {serving[name] / 1024:.1f} MiB (target <= 32)")
PY

# The alignment estimate's share of the cold launch, on its own fixture pair.
if [[ "${BENCH_ALIGNMENT:-1}" != 0 ]]; then
  echo
  echo "== alignment estimate's share of the cold launch"
  BENCH_SECONDS="$seconds" BENCH_RUNS="$runs" "$root/bench/alignment.sh" "$build"
fi
