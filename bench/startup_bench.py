#!/usr/bin/env python3
"""Start-up to the window's first exposure: the shipped program against a reference window with
the same widgets and against a bare empty window, side by side in one hyperfine run. Each is
started with the hook preloaded, which ends the process at the first exposure, so a process's
lifetime is its time to exposure. Prints Markdown rows; hyperfine's own table goes to stderr and
its JSON next to the build.

    startup_bench.py HOOK PROGRAM BARE_WINDOW JSON_DIR [RUNS]"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import hyperfine_runs  # noqa: E402

# Start-up of the program relative to the reference with the same widgets that is acceptable.
LIMIT = 1.10


def main():
    hook, program, bare, json_dir = (os.path.abspath(a) for a in sys.argv[1:5])
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 21
    env = hyperfine_runs.environment(QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8",
                                     STARTUP_HOOK_END="exposed")
    # Through env(1), so that the hook is not preloaded into hyperfine itself.
    preloaded = ["env", f"LD_PRELOAD={hook}"]
    commands = [("program", preloaded + [program]),
                ("same widgets", preloaded + [bare, "--widgets"]),
                ("bare window", preloaded + [bare])]
    # A window that never shows would leave hyperfine waiting for ever.
    for name, argv in commands:
        out = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60).stdout
        if "exposed_ns=" not in out:
            sys.exit(f"startup_bench: {name} did not report its window's exposure")
    ours, same, empty = hyperfine_runs.compare(
        commands, os.path.join(json_dir, "startup.json"), runs, env)
    ratio = ours["median"] / same["median"]
    verdict = "met" if ratio <= LIMIT else "NOT met"
    print(f"| Start-up to window exposed (median of {runs}, hyperfine) | time | quartiles | "
          "program / it |")
    print("|---|---|---|---|")
    print(f"| {os.path.basename(program)} | {hyperfine_runs.ms(ours['median'])} | "
          f"{hyperfine_runs.spread(ours)} | |")
    print(f"| reference with the same widgets | {hyperfine_runs.ms(same['median'])} | "
          f"{hyperfine_runs.spread(same)} | ×{ratio:.2f} (≤ ×{LIMIT:.2f}: {verdict}) |")
    print(f"| bare empty window | {hyperfine_runs.ms(empty['median'])} | "
          f"{hyperfine_runs.spread(empty)} | ×{ours['median'] / empty['median']:.2f} |")


if __name__ == "__main__":
    main()
