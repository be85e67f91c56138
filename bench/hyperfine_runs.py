"""Whole processes side by side in one hyperfine run: hyperfine's own table goes to stderr, its
JSON to a file, and the figures come back for the Markdown rows."""

import json
import os
import shlex
import statistics
import subprocess
import sys


def environment(**extra):
    """This environment without a display, so that nothing reaches a real window system."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra)
    return env


def compare(commands, export, runs, env, warmup=3):
    """Runs each (name, argv) of `commands` `runs` times, without a shell between, and returns
    per command the median, first and third quartile of its wall times in seconds."""
    args = ["hyperfine", "-N", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", export]
    args += [f"--command-name={name}" for name, _ in commands]
    args += [shlex.join(argv) for _, argv in commands]
    subprocess.run(args, env=env, check=True, stdout=sys.stderr)
    with open(export) as f:
        results = json.load(f)["results"]
    figures = []
    for result in results:
        times = result["times"]
        q1, _, q3 = statistics.quantiles(times, n=4)
        figures.append({"median": statistics.median(times), "q1": q1, "q3": q3})
    return figures


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def spread(figure):
    """The interquartile range, e.g. "52.0–55.1 ms"."""
    return f"{figure['q1'] * 1000:.1f}–{figure['q3'] * 1000:.1f} ms"
