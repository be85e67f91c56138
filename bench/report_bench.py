#!/usr/bin/env python3
"""The report mode as whole processes against a minimal C program that makes the same library
calls and prints the same values, side by side in one hyperfine run per probe. Prints Markdown
rows; hyperfine's own table goes to stderr and its JSON next to the build.

    report_bench.py PROGRAM MINIMAL JSON_DIR [RUNS]"""

import json
import os
import statistics
import subprocess
import sys

PAIRS = [("TestVersion", "version"), ("TestDeviceInfo", "devices")]


def main():
    program, minimal, json_dir = sys.argv[1:4]
    runs = sys.argv[4] if len(sys.argv) > 4 else "21"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    print("| Report mode, whole process (median of %s, hyperfine) | time | minimal C program | "
          "ratio |" % runs)
    print("|---|---|---|---|")
    for probe, mode in PAIRS:
        export = os.path.join(json_dir, f"report_{probe}.json")
        subprocess.run(["hyperfine", "--warmup", "3", "--runs", runs, "--export-json", export,
                        f"--command-name=report {probe}", f"--command-name=minimal {mode}",
                        f"{program} --report {probe}", f"{minimal} {mode}"],
                       env=env, check=True, stdout=sys.stderr)
        with open(export) as f:
            results = json.load(f)["results"]
        report, bare = (statistics.median(r["times"]) for r in results)
        print(f"| `--report {probe}` | {report * 1000:.1f} ms | {bare * 1000:.1f} ms | "
              f"×{report / bare:.2f} |")


if __name__ == "__main__":
    main()
