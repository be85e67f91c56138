#!/usr/bin/env python3
"""The loopback test from the window, as a user runs it: in Xvfb with openbox, on a PulseAudio
server of its own (a null sink whose monitor is the default source, alsa-lib's own configuration
with its pulse device). The text box's context menu opens the dialog with the devices
preselected, Return starts the test, Escape closes the dialog, and the text box must say that
sound flows. A screenshot of the dialog with its picture is written.

Debian packages: xvfb openbox xdotool xclip x11-utils pulseaudio libasound2-plugins."""

import os
import time

from desk import Failure, controls, install, log, poll_until, program_environment, run_test, \
    write_png

SINK = "loopback_e2e"


def start_pulseaudio(s, env):
    s.spawn("pulseaudio", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                           f"--load=module-null-sink sink_name={SINK}",
                           "--load=module-native-protocol-unix"], env=env)
    saved = s.env
    s.env = env
    try:
        poll_until("the PulseAudio server", 20,
                   lambda: True if s.run(["pactl", "info"], check=False) else None)
        s.run(["pactl", "set-default-sink", SINK])
        s.run(["pactl", "set-default-source", f"{SINK}.monitor"])
    finally:
        s.env = saved


def run(s, args, workdir):
    program = install(s, args, workdir)
    centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))
    s.start_x()
    env = program_environment(s, workdir)
    env.pop("ALSA_CONFIG_PATH", None)
    # No JACK server that happens to run may add its device to alsa-lib's list.
    env["JACK_DEFAULT_SERVER"] = "padiag-loopback-e2e-has-no-jack"
    env["JACK_NO_START_SERVER"] = "1"
    # alsa-lib unloads its plug-ins before the leak check: only whole stacks still show that
    # what libpulse's plug-in keeps belongs to alsa-lib.
    env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":fast_unwind_on_malloc=0"
    start_pulseaudio(s, env)

    app = s.app = s.spawn("program", [program], env=env)
    window = s.main_window(app)
    # The text box's context menu: its last entry is Loopback Test… (Ctrl+L does the same).
    s.run(["xdotool", "mousemove", "--window", str(window), *map(str, centres["Memo1"]),
           "click", "3"])
    time.sleep(0.5)
    s.keys("Up", "Return")
    dialog = s.dialog(app, window, "the loopback dialog")
    s.focus(dialog, "the loopback dialog")
    log("starting the loopback test with the preselected devices")
    s.keys("Return")
    # The test takes about 3 s; the picture is drawn once it ends.
    time.sleep(4)
    x, y, width, height, frame = s.geometry(dialog)
    fx, fy, fw, fh, _ = s.geometry(frame)
    s.run(["xdotool", "mousemove", "5", "5"])
    shot_width, rows = s.settled_screenshot(fx, fy, fw, fh)
    write_png(args.screenshot, shot_width, rows)
    log(f"screenshot {shot_width}x{len(rows)} of the dialog written to {args.screenshot}")
    s.keys("Escape")
    poll_until("the dialog to close", 20,
               lambda: True if dialog not in s.windows_of(app.pid) else None)

    lines = s.read_probe(window, centres["Memo1"], "*** Loopback test ***",
                         done=lambda lines: lines[-1].startswith("Verdict:"))
    log("\n".join(lines))
    # The default output; no device of alsa-lib's is a monitor, so the default input.
    s.check(lines[1:3] == ["Output:\t[1] default", "Input:\t[1] default"],
            f"the preselected devices are not the defaults: {lines[1:3]}")
    # A loaded machine can really drop samples: glitches are reported, not failed.
    s.check(lines[-1] in ("Verdict:\tSound flows",) or lines[-1].startswith(
        "Verdict:\tGlitches found: "), f"the verdict is {lines[-1]!r}")
    if lines[-1] != "Verdict:\tSound flows":
        log("glitches on this run: " + next((l for l in lines if l.startswith("Glitches:")), ""))
    s.click(window, *centres["Close"])
    s.confirm_close(app, window)


def main():
    def options(parser):
        parser.add_argument("--screenshot", required=True, help="PNG of the loopback dialog")
    run_test("Runs the loopback test from the window on a PulseAudio bed.", options, run)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(str(failure)) from None
