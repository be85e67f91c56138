#!/usr/bin/env python3
"""The report mode as whole processes against a minimal C program that makes the same library
calls and prints the same values, side by side in one hyperfine run per probe. Prints Markdown
rows; hyperfine's own table goes to stderr and its JSON next to the build.

    report_bench.py PROGRAM MINIMAL JSON_DIR [RUNS]"""

import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import hyperfine_runs  # noqa: E402

PAIRS = [("TestVersion", "version"), ("TestDeviceInfo", "devices")]


def main():
    program, minimal, json_dir = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 21
    env = hyperfine_runs.environment()
    print(f"| Report mode, whole process (median of {runs}, hyperfine) | time | "
          "minimal C program | ratio |")
    print("|---|---|---|---|")
    for probe, mode in PAIRS:
        report, bare = hyperfine_runs.compare(
            [(f"report {probe}", [program, "--report", probe]),
             (f"minimal {mode}", [minimal, mode])],
            os.path.join(json_dir, f"report_{probe}.json"), runs, env)
        print(f"| `--report {probe}` | {hyperfine_runs.ms(report['median'])} | "
              f"{hyperfine_runs.ms(bare['median'])} | ×{report['median'] / bare['median']:.2f} |")


if __name__ == "__main__":
    main()
