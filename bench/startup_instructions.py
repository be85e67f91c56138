#!/usr/bin/env python3
"""Start-up to the window's first exposure counted in instructions (valgrind's callgrind, Ir of
every thread): the shipped program against the reference window with the same widgets and the
bare empty window. Unlike the times of bench/startup_bench.py, the counts hardly move with the
machine's load. Each is started with the start-up hook preloaded, which ends the process at the
first exposure (callgrind counts up to the exit); a second count runs on to the end of the first
paint, where work done at the exposure shows. Prints Markdown rows, then where the program's
instructions go beyond the reference's, by shared object. The callgrind files stay in OUT_DIR.

    startup_instructions.py HOOK PROGRAM BARE_WINDOW OUT_DIR [RUNS]"""

import os
import re
import statistics
import subprocess
import sys
from collections import defaultdict

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import hyperfine_runs  # noqa: E402

# Instructions of the program to its window's exposure relative to the reference with the same
# widgets that are acceptable.
LIMIT = 1.05

# Where the hook ends the process: at the exposure, or once the exposure's paint is done.
ENDS = [("exposed", "to the exposure"), ("", "to the first paint")]


def count(name, argv, env, out_file):
    """Runs `argv` under callgrind; returns its Ir."""
    # The hook goes in through env(1), so that it is not preloaded into valgrind's launcher;
    # callgrind starts counting afresh at env's exec.
    if os.path.exists(out_file):
        os.remove(out_file)  # a file of an earlier run would pass for this one's
    command = ["valgrind", "--tool=callgrind", "--trace-children=yes",
               f"--callgrind-out-file={out_file}"] + argv
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    if "exposed_ns=" not in result.stdout or not os.path.exists(out_file):
        sys.exit(f"startup_instructions: {name} did not report its window's exposure\n"
                 f"{result.stderr}")
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit(f"startup_instructions: no summary in {out_file}")


def by_object(path):
    """The Ir of a callgrind file by shared object, each function's own instructions only."""
    names = {}
    totals = defaultdict(int)
    current = None
    after_call = False
    compressed = re.compile(r"\((\d+)\)(?: (.*))?")

    def name_of(value):
        match = compressed.fullmatch(value)
        if match is None:
            return value
        if match.group(2) is not None:
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), value)

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                current = name_of(line[3:])
            elif line.startswith("cob="):
                name_of(line[4:])  # only to learn the name behind a number
            elif line.startswith("calls="):
                after_call = True  # the next cost line is the call's inclusive cost
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if after_call:
                    after_call = False
                elif current is not None:
                    parts = line.split()
                    if len(parts) > 1:
                        totals[current] += int(parts[1])
    return totals


def median_run(name, argv, env, out_dir, end, runs):
    """The median Ir of `runs` counts, every count, and the callgrind file of the median one."""
    counted = []
    for run in range(runs):
        out_file = os.path.join(out_dir, f"callgrind.{name}.{end or 'painted'}.{run}")
        counted.append((count(name, argv, env, out_file), out_file))
    counted.sort()
    median, median_file = counted[len(counted) // 2]
    return median, [c for c, _ in counted], median_file


def mi(instructions):
    return f"{instructions / 1e6:.1f} M"


def print_extra(program_file, reference_file):
    """Where the program's instructions to the exposure exceed the reference's."""
    ours, theirs = by_object(program_file), by_object(reference_file)
    rows = sorted(((ours.get(o, 0) - theirs.get(o, 0), o) for o in set(ours) | set(theirs)),
                  reverse=True)
    print()
    print("| Program − same widgets, to the exposure, by object (own instructions) | Ir |")
    print("|---|---|")
    for difference, obj in rows:
        if abs(difference) >= 100_000:
            print(f"| {os.path.basename(obj)} | {difference / 1e6:+.2f} M |")
    total = sum(ours.values()) - sum(theirs.values())
    print(f"| all | {total / 1e6:+.2f} M |")


def main():
    hook, program, bare, out_dir = (os.path.abspath(a) for a in sys.argv[1:5])
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    os.makedirs(out_dir, exist_ok=True)
    preloaded = ["env", f"LD_PRELOAD={hook}"]
    commands = [("program", preloaded + [program]),
                ("same-widgets", preloaded + [bare, "--widgets"]),
                ("bare-window", preloaded + [bare])]
    print(f"| Start-up in instructions (callgrind Ir, median of {runs}) | program | "
          "same widgets | program / it | bare window | program / it |")
    print("|---|---|---|---|---|---|")
    files = {}
    for end, label in ENDS:
        env = hyperfine_runs.environment(QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8",
                                         STARTUP_HOOK_END=end)
        figures = {}
        for name, argv in commands:
            figures[name], spread, files[(end, name)] = median_run(
                name, argv, env, out_dir, end, runs)
            print(f"startup_instructions: {name} {label}: {spread}", file=sys.stderr)
        ours, same, empty = (figures[name] for name, _ in commands)
        ratio = ours / same
        target = ""
        if end == "exposed":
            target = f" (≤ ×{LIMIT:.2f}: {'met' if ratio <= LIMIT else 'NOT met'})"
        print(f"| {label} | {mi(ours)} | {mi(same)} | ×{ratio:.3f}{target} | {mi(empty)} | "
              f"×{ours / empty:.2f} |")
    print_extra(files[("exposed", "program")], files[("exposed", "same-widgets")])


if __name__ == "__main__":
    main()
