#!/usr/bin/env python3
"""The loopback test from the window, as a user runs it: in Xvfb with openbox, on a PulseAudio
server of its own (a null sink whose monitor is the default source, alsa-lib's own configuration
with its pulse device). The text box's context menu opens the dialog with the devices
preselected; Alt+F and Alt+A choose int16 and 44100 Hz, Return starts the test, Escape closes
the dialog, and the text box must say that sound flows at that setting. With the default source
moved to another sink's monitor, as on a desktop, a second dialog's monitor check box (chosen
for it) still hears the sink. A third dialog checks the promises (Alt+K): the text box must
have the promises of the README's table, in its order, each with a verdict, then the
summary. A fourth runs the matrix (Alt+T), last, since PulseAudio 16 has been seen to end
during it (and during the promises: a case after them starts it again); the text box must end
with its summary. Screenshots of the
dialog after the run and after the matrix (its spectrum shown) are written.

Debian packages: xvfb openbox xdotool xclip x11-utils pulseaudio libasound2-plugins."""

import os
import re
import time

from desk import Failure, controls, install, log, poll_until, pulse_environment, run_test, \
    start_pulseaudio, write_png

SINK = "loopback_e2e"


def run(s, args, workdir):
    program = install(s, args, workdir)
    centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))
    s.start_x()
    env = pulse_environment(s, workdir, "loopback-e2e")
    server = start_pulseaudio(s, env, SINK)

    app = s.app = s.spawn("program", [program], env=env)
    window = s.main_window(app)
    # The text box's context menu: its last but one entry is Loopback Test… (Ctrl+L does the
    # same), after it comes Library Messages….
    shown = set(s.windows_of(app.pid))
    s.run(["xdotool", "mousemove", "--window", str(window), *map(str, centres["Memo1"]),
           "click", "3"])
    poll_until("the text box's context menu", 10,
               lambda: True if set(s.windows_of(app.pid)) - shown else None)
    s.keys("Up", "Up", "Return")
    dialog = open_dialog(s, app, window)
    log("choosing int16 and 44100 Hz with the keyboard, then starting the test")
    choose(s, "alt+f", "int16")
    choose(s, "alt+a", "44100")
    s.keys("Return")
    until_idle(s, dialog, "the test", 60)
    screenshot(s, dialog, args.screenshot)
    lines = close_and_read(s, app, window, dialog, centres["Memo1"], TEST)
    # The default output; no device of alsa-lib's is a monitor, so the default input, which
    # goes through libpulse: the monitor check box is chosen for it.
    s.check(lines[1:3] == ["Output:\t[1] default",
                           "Input:\t[1] default (the default sink's monitor)"],
            f"the preselected devices are not the defaults: {lines[1:3]}")
    s.check("Format:\tint16" in lines and "Sample rate:\t44100" in lines,
            "the chosen format and rate are not the run's")
    # A loaded machine can really drop samples: glitches are reported, not failed.
    s.check(lines[-1] in ("Verdict:\tSound flows",) or lines[-1].startswith(
        "Verdict:\tGlitches found: "), f"the verdict is {lines[-1]!r}")
    if lines[-1] != "Verdict:\tSound flows":
        log("glitches on this run: " + next((l for l in lines if l.startswith("Glitches:")), ""))

    log("a desktop's default source, the microphone: the monitor check box records the sink")
    run_in(s, env, ["pactl", "load-module", "module-null-sink", "sink_name=microphone"])
    run_in(s, env, ["pactl", "set-default-source", "microphone.monitor"])
    s.focus(window, "the main window")
    s.keys("ctrl+l")
    dialog = open_dialog(s, app, window)
    s.keys("Return")
    until_idle(s, dialog, "the test with the monitor", 60)
    lines = close_and_read(s, app, window, dialog, centres["Memo1"], TEST)
    s.check(lines[2] == "Input:\t[1] default (the default sink's monitor)",
            f"the input is {lines[2]!r}")
    s.check(lines[-1] == "Verdict:\tSound flows" or lines[-1].startswith(
        "Verdict:\tGlitches found: "), f"with the monitor the verdict is {lines[-1]!r}")

    log("checking the promises from a new dialog (Alt+K)")
    server = running(s, env, server)
    s.focus(window, "the main window")
    s.keys("ctrl+l")
    dialog = open_dialog(s, app, window)
    s.keys("alt+k")
    until_idle(s, dialog, "the promises", 300)
    shown = close_and_read(s, app, window, dialog, centres["Memo1"], PROMISES)
    # The figures are measurements; the ids and their order are the README's, each with a
    # verdict. The command line's run of the same promises is real_tests_pulse_program's.
    documented = documented_promises()
    s.check(len(documented) > 1 and promise_ids(shown) == documented,
            f"the dialog's promises {promise_ids(shown)} are not the README's {documented}")
    s.check(bool(shown) and shown[-1].startswith("Promises:\t"),
            f"the summary reads {shown[-1:]!r}")

    log("running the matrix from a new dialog, with the keyboard alone")
    running(s, env, server)
    s.focus(window, "the main window")
    s.keys("ctrl+l")
    dialog = open_dialog(s, app, window)
    s.keys("alt+t")
    until_idle(s, dialog, "the matrix", 300)
    # From Run Matrix past Save Recording into the table; its first row, the base setting, and
    # that row's spectrum.
    s.keys("Tab", "Tab", "ctrl+Home", "alt+e")
    screenshot(s, dialog, args.matrix_screenshot)
    lines = close_and_read(s, app, window, dialog, centres["Memo1"], MATRIX)
    # Which settings this server takes differs from machine to machine; the summary's form does
    # not, nor the base setting's passing.
    summary = re.fullmatch(r"Summary:\t(\d+) of (\d+) settings: sound flows(; .*)?", lines[-1])
    s.check(summary is not None, f"the summary reads {lines[-1]!r}")
    rows = [line for line in lines[5:-1] if "\t" in line]
    s.check(len(rows) >= int(summary.group(2)), f"{len(rows)} rows for {summary.group(2)} settings")
    s.check(rows[0].startswith("float32, ") and
            (rows[0].endswith(": Sound flows") or "Glitches found" in rows[0]),
            f"the base setting's row reads {rows[0]!r}")
    s.click(window, *centres["Close"])
    s.confirm_close(app, window)


# The text box's heading (None: its lines start with the first result) and the start of its
# last line, per kind of run.
TEST = ("*** Loopback test ***", "Verdict:")
MATRIX = ("*** Loopback matrix ***", "Summary:")
PROMISES = (None, "Promises:")
VERDICTS = ("kept", "broken", "untested")


def promise_ids(lines):
    """The promises' ids in order, from the lines before the summary; a line without a verdict
    word stays whole, so that the comparison fails."""
    ids = []
    for line in lines[:-1]:
        fields = line.split("\t")
        ids.append(fields[0].rstrip(":") if len(fields) >= 3 and fields[1] in VERDICTS else line)
    return ids


def documented_promises():
    """The promises' ids in the README's table, in its order."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as text:
        lines = text.read().splitlines()
    start = lines.index("| id | the promise | kept when |") + 2
    ids = []
    for line in lines[start:]:
        row = re.match(r"\| `([a-z-]+)` \|", line)
        if row is None:
            break
        ids.append(row.group(1))
    return ids


def running(s, env, server):
    """The PulseAudio server, started again if it has ended: PulseAudio 16 has been seen to end
    on this bed during the promises and the matrix (its clients then find no device)."""
    if server.poll() is None:
        return server
    log(f"the PulseAudio server ended (status {server.returncode}); starting it again")
    return start_pulseaudio(s, env, SINK)


def run_in(s, env, argv, **options):
    """Runs a command in the bed's own environment (its PulseAudio server)."""
    saved = s.env
    s.env = env
    try:
        return s.run(argv, **options)
    finally:
        s.env = saved


def close_and_read(s, app, window, dialog, memo, kind):
    """Closes the dialog with Escape and reads the run's lines from the text box."""
    heading, last = kind
    s.keys("Escape")
    poll_until("the dialog to close", 20,
               lambda: True if dialog not in s.windows_of(app.pid) else None)
    if heading is None:
        def ended():
            lines = s.copy_text_box(window, memo)
            return lines if lines and lines[-1].startswith(last) else None
        lines = poll_until(f"the text box to end with {last!r}", 20, ended)
    else:
        lines = s.read_probe(window, memo, heading,
                             done=lambda lines: lines[-1].startswith(last))
    log("\n".join(lines))
    return lines


def open_dialog(s, app, window):
    dialog = s.dialog(app, window, "the loopback dialog")
    s.focus(dialog, "the loopback dialog")
    return dialog


def choose(s, mnemonic, typed):
    """Focuses a drop-down list by its mnemonic and types the start of an entry."""
    s.keys(mnemonic)
    s.run(["xdotool", "type", "--delay", "60", typed])
    time.sleep(0.5)


def until_idle(s, dialog, what, timeout):
    """The dialog's title names what runs ("Loopback Test: setting 3 of 34") until it ends."""
    poll_until(f"{what} to start", 10,
               lambda: True if s.name_of(dialog).startswith("Loopback Test: ") else None)
    poll_until(f"{what} to end", timeout,
               lambda: True if s.name_of(dialog) == "Loopback Test" else None)


def screenshot(s, dialog, path):
    _, _, _, _, frame = s.geometry(dialog)
    fx, fy, fw, fh, _ = s.geometry(frame)
    s.run(["xdotool", "mousemove", "5", "5"])
    shot_width, rows = s.settled_screenshot(fx, fy, fw, fh)
    write_png(path, shot_width, rows)
    log(f"screenshot {shot_width}x{len(rows)} of the dialog written to {path}")


def main():
    def options(parser):
        parser.add_argument("--screenshot", required=True, help="PNG of the dialog after a run")
        parser.add_argument("--matrix-screenshot", required=True,
                            help="PNG of the dialog after the matrix, its spectrum shown")
    run_test("Runs the loopback test from the window on a PulseAudio bed.", options, run)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(str(failure)) from None
