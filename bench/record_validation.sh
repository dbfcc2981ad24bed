#!/usr/bin/env bash
# Cost of validating a record of many observations (50,000 by default), as a
# conclusion and `verify` do it, against Ajv's draft 2020-12 validator with
# ajv-formats (tests/schema) on the same two records in the same invocation:
# one the schema accepts, and one refused for its last observation's "at".
# Prints the CPU milliseconds of each (medians), the cost per observation and
# the ratio to Ajv's. With a second argument, an earlier build's
# qm-record-bench runs on a smaller record (BENCH_EARLIER_OBSERVATIONS, 2,000
# by default: the old cost is linear and large) and its figures are scaled to
# the same count, "before" beside "after".
#
# Usage: bench/record_validation.sh [build-dir] [earlier-qm-record-bench]
# Environment: BENCH_OBSERVATIONS (default 50000), BENCH_RUNS (default 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
earlier=${2:-}
observations=${BENCH_OBSERVATIONS:-50000}
earlier_observations=${BENCH_EARLIER_OBSERVATIONS:-2000}
runs=${BENCH_RUNS:-5}

cmake --build "$build" --target qm-record-bench >/dev/null
command -v node >/dev/null || { echo "record_validation.sh: node is required" >&2; exit 1; }
[[ -d "$root/tests/schema/node_modules" ]] || { echo "record_validation.sh: run npm ci in tests/schema" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-record-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/qm-record-bench" "$observations" "$runs" "$work" >"$work/ours.txt"
cp "$root/src/record/quellmark.compare.schema.json" "$work/schema.json"

# Ajv compiles the schema once, then validates each record `runs` times.
(cd "$root/tests/schema" && node --input-type=module - "$work" "$runs" >"$work/ajv.txt") <<'JS'
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";
const [dir, runs] = process.argv.slice(2);
const ajv = new Ajv2020({ strict: true, strictRequired: false, strictTypes: false, allErrors: false });
addFormats(ajv);
const validate = ajv.compile(JSON.parse(readFileSync(`${dir}/schema.json`, "utf8")));
for (const name of ["valid", "refused"]) {
  const record = JSON.parse(readFileSync(`${dir}/${name}.json`, "utf8"));
  const times = [];
  for (let run = 0; run < Number(runs); ++run) {
    const start = process.cpuUsage();
    const verdict = validate(record);
    const spent = process.cpuUsage(start);
    times.push((spent.user + spent.system) / 1000);
    if (verdict !== (name === "valid")) throw new Error(`Ajv's verdict on ${name}.json: ${verdict}`);
  }
  times.sort((a, b) => a - b);
  console.log(`${name}_ms ${times[Math.floor(times.length / 2)].toFixed(3)}`);
}
JS

if [[ -n "$earlier" ]]; then
  "$earlier" "$earlier_observations" 1 >"$work/earlier.txt"
fi

OBSERVATIONS="$observations" EARLIER_OBSERVATIONS="$earlier_observations" WORK="$work" python3 - <<'PY'
import os

work = os.environ["WORK"]
count = int(os.environ["OBSERVATIONS"])

def figures(name):
    path = f"{work}/{name}.txt"
    if not os.path.exists(path):
        return None
    return {key: float(value) for key, value in (line.split() for line in open(path))}

ours, ajv, earlier = figures("ours"), figures("ajv"), figures("earlier")
print(f"{count:,} observations, CPU time (medians)")
for case in ("valid", "refused"):
    key = f"{case}_ms"
    line = (f"  {case:8} ours {ours[key]:9.1f} ms ({1000 * ours[key] / count:6.2f} us each)   "
            f"Ajv {ajv[key]:8.1f} ms   ours / Ajv {ours[key] / ajv[key]:6.1f}")
    if earlier:
        scaled = earlier[key] * count / int(os.environ["EARLIER_OBSERVATIONS"])
        line += f"   before {scaled / 1000:8.1f} s (scaled from {int(os.environ['EARLIER_OBSERVATIONS']):,})"
    print(line)
PY
