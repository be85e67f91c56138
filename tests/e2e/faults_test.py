#!/usr/bin/env python3
"""The installed program against a broken PortAudio: the stand-in libportaudio.so.2 of
tests/standin, put first with LD_LIBRARY_PATH, crashes, aborts or hangs where
PORTAUDIO_STANDIN_FAULTS says. Driven in Xvfb with openbox as a user would: the error box's text,
which is selectable, is copied through the clipboard; stderr is read from the program's log.

Debian packages: xvfb openbox xdotool xclip x11-utils."""

import os
import re
import subprocess
import time

from desk import Failure, controls, install, log, poll_until, program_environment, run_test

HANG_SECONDS = 12
FAULTS = ",".join([
    "Pa_HostApiTypeIdToHostApiIndex:ill:1",
    "Pa_GetDeviceInfo:segv:2",
    "Pa_StartStream:abort:2",
    # The second run of TestStreams closes the first device with the second call.
    f"Pa_CloseStream:hang{HANG_SECONDS * 1000}:2",
])

VERSION = ["*** Test of Pa_GetVersion and Pa_GetVersionText ***", f"Pa_GetVersion:     {0x130700}",
           "Pa_GetVersionText: PortAudio stand-in V19.7.0"]
DEVICE_INFO_UNTIL_THE_SECOND_DEVICE = [
    "*** Test of Pa_GetDeviceCount ***", "Pa_GetDeviceCount: 2", "",
    "*** Test of Pa_GetDefaultInputDevice ***", "Pa_GetDefaultInputDevice: -1", "",
    "*** Test of Pa_GetDefaultOutputDevice", "Pa_GetDefaultOutputDevice: 0", "",
    "*** Test of Pa_GetDeviceInfo ***", "deviceInfo of device [0]:", "name:\t\t\tfirst",
    "structVersion:\t\t2 (should be 2)", "hostApi:\t\t\t0", "maxInputChannels:\t\t0",
    "maxOutputChannels:\t2", "defaultLowInputLatency:\t0.01", "defaultLowOutputLatency:\t0.01",
    "defaultHighInputLatency:\t0.1", "defaultHighOutputLatency:\t0.1",
    "defaultSampleRate:\t\t48000", ""]
STREAM_HEADING = "*** Test of Pa_OpenStream and Pa_CloseStream ***"


def device_stream(n, name):
    return [f"Device[{n}] = \t{name}:", "Pa_OpenStream:\tsuccess", "Pa_StartStream:\tsuccess",
            "Wait for callback\tSuccess: Device works", "Pa_StopStream:\tsuccess",
            "Pa_CloseStream:\tsuccess", "", ""]


class Program:
    """One run of the installed program on the stand-in library."""

    def __init__(self, s, args, workdir, name, faults, options=(), **more_env):
        self.s = s
        self.centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))
        standin = os.path.join(args.build_dir, "tests", "standin", "lib")
        # A fault abandons the library's frames and Qt's around the click, with what they had
        # allocated: in a sanitizer build those leaks are the design, not a finding.
        env = program_environment(s, workdir, LD_LIBRARY_PATH=standin,
                                  PORTAUDIO_STANDIN_FAULTS=faults,
                                  ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                                  ":detect_leaks=0", **more_env)
        self.app = s.app = s.spawn(name, [args.program, *options], env=env)
        self.log_path = s.children[-1][2]
        self.window = s.main_window(self.app)

    def press(self, button):
        log(f"pressing {button}")
        self.s.click(self.window, *self.centres[button])

    def stderr(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def lines(self, heading, done=lambda lines: True):
        return self.s.read_probe(self.window, self.centres["Memo1"], heading, done)

    def error_box(self, expected):
        """Reads the error box that must show, checks its text and the stderr line, dismisses
        it; the box's text."""
        box = self.s.dialog(self.app, self.window, f"the error box {expected!r}")
        self.s.focus(box, "the error box")

        # A triple click selects the text; its line is somewhere above the OK button.
        *_, width, height, _ = self.s.geometry(box)

        def copied():
            for y in range(12, max(height - 40, 13), 6):
                self.s.run(["xdotool", "mousemove", "--window", str(box), str(width // 2),
                            str(y), "click", "--repeat", "3", "1"])
                self.s.keys("ctrl+c")
                text = self.s.clipboard()
                if text and re.fullmatch(expected, text):
                    return text
            return None
        message = poll_until(f"{expected!r} to be copied from the error box", 10, copied)
        self.s.check(re.fullmatch(expected, message) is not None,
                     f"the error box says {message!r}, not {expected!r}")
        self.s.check(f"portaudio-diagnostics: {message}\n" in self.stderr(),
                     f"stderr has no line for {message!r}:\n{self.stderr()}")
        self.s.keys("Return")
        poll_until("the error box to go", 10, lambda: True if box not in self.s.windows_of(
            self.app.pid) else None)
        return message


def check_reported_faults(s, args, workdir):
    p = Program(s, args, workdir, "program-faults", FAULTS)

    p.press("TestVersion")
    s.check_lines("TestVersion", p.lines(VERSION[0]), VERSION)

    # A fault before the probe's first library call returns: only the heading stays.
    p.press("GetPreferredApiIndex")
    p.error_box(r"Pa_HostApiTypeIdToHostApiIndex: illegal instruction \(address 0x[0-9a-f]+\)")
    s.check_lines("after the fault in GetPreferredApiIndex",
                  p.lines("*** test of GetPreferredApiIndex ***"),
                  ["*** test of GetPreferredApiIndex ***"])

    # The lines of the first device stay below what the box showed before.
    p.press("TestVersion")
    p.lines(VERSION[0])
    p.press("TestDeviceInfo")
    p.error_box(r"Pa_GetDeviceInfo: segmentation fault \(address 0x8\)")
    s.check_lines("after the fault in TestDeviceInfo", p.lines(VERSION[0]),
                  VERSION + DEVICE_INFO_UNTIL_THE_SECOND_DEVICE)
    p.press("TestVersion")
    s.check_lines("the probe after the fault", p.lines(VERSION[0]), VERSION)

    # An abort in the stream probe: the buttons must be back as they were.
    p.press("TestStreams")
    p.error_box(r"Pa_StartStream: abort")
    s.check_lines("after the fault in TestStreams", p.lines(STREAM_HEADING),
                  [STREAM_HEADING] + device_stream(0, "first") +
                  ["Device[1] = \tsecond:", "Pa_OpenStream:\tsuccess"])
    # The interrupt button must be disabled again: a click on it would stop the next run.
    p.press("interrupt Stream Test")
    p.press("TestStreams")

    # That run hangs in closing the first device; the hang is named while it lasts.
    started = time.monotonic()
    hang_line = "portaudio-diagnostics: Pa_CloseStream has not returned for 10 s\n"
    poll_until("the hang to be named", 60, lambda: True if hang_line in p.stderr() else None)
    named_after = time.monotonic() - started
    s.check(not re.search(r"Pa_CloseStream returned after", p.stderr()),
            "the return was reported before the hang was named")
    returned = poll_until("the hung call's return", 60, lambda: re.search(
        r"portaudio-diagnostics: Pa_CloseStream returned after ([0-9.]+) s\n", p.stderr()))
    took = float(returned.group(1))
    log(f"hang named {named_after:.1f} s after the press; the call took {took} s")
    s.check(HANG_SECONDS <= took < HANG_SECONDS + 5, f"the call took {took} s by the report")
    lines = p.lines(STREAM_HEADING, done=lambda lines: lines[-1].startswith("*** Test "))
    # The window named the hang in the text box too, just before the close's own line.
    told = [i for i, line in enumerate(lines) if re.fullmatch(
        r"Pa_CloseStream has not returned since \d\d:\d\d:\d\d \(for \d+\.\d s\); "
        r"interrupt Stream Test gives up on it", line)]
    s.check(len(told) == 1 and lines[told[0] + 1] == "Pa_CloseStream:\tsuccess",
            f"the text box names the hang once, before the close's line: {lines}")
    s.check_lines("TestStreams after the hang", [l for i, l in enumerate(lines) if i not in told],
                  [STREAM_HEADING] + device_stream(0, "first") + device_stream(1, "second") +
                  ["*** Test executed ***"])

    p.press("Close")
    s.confirm_close(p.app, p.window)


def check_crash_note(s, args, workdir):
    p = Program(s, args, workdir, "program-crash", "callback:segv")
    p.press("TestStreams")
    try:
        status = p.app.wait(60)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after the audio thread crashed") from None
    s.children = [c for c in s.children if c[1] is not p.app]
    s.check(status == -11, f"the program ended with status {status}, not by SIGSEGV")
    note = re.search(
        r"portaudio-diagnostics: crash: SIGSEGV, segmentation fault \(address 0x8\)\n"
        r"  thread: not the GUI thread, id \d+, name \"standin-audio\"\n"
        r"  last library call on the GUI thread: Pa_\w+, (still running \(for [0-9.]+ s\)|"
        r"returned)\n"
        r"  lines of the running probe:\n"
        r"    \*\*\* Test of Pa_OpenStream and Pa_CloseStream \*\*\*\n"
        r"    Device\[0\] = \tfirst:\n"
        r"    Pa_OpenStream:\tsuccess\n"
        r"(    Pa_StartStream:\tsuccess\n)?$", p.stderr())
    s.check(note is not None, f"no crash note as expected on stderr:\n{p.stderr()}")


def check_odd_arithmetic_on_the_audio_thread(s, args, workdir):
    """The audio thread blocks every signal and meets denormals, underflow, overflow and invalid
    operations, as libpulse's does: the window must not hand it its traps."""
    # The stand-in's lines about its threads are read on stderr: the window would catch them.
    p = Program(s, args, workdir, "program-libpulse-thread", "", ["--library-output", "raw"],
                PORTAUDIO_STANDIN_AUDIO_THREAD="libpulse")
    p.press("TestStreams")
    s.check_lines("TestStreams with odd arithmetic on the audio thread",
                  p.lines(STREAM_HEADING, done=lambda lines: lines[-1].startswith("*** Test ")),
                  [STREAM_HEADING] + device_stream(0, "first") + device_stream(1, "second") +
                  ["*** Test executed ***"])
    starts = re.findall(r"stand-in: audio thread traps at start: (0x[0-9a-f]+)\n", p.stderr())
    s.check(starts == ["0x00", "0x00"], f"the audio threads started with traps {starts}")
    p.press("Close")
    s.confirm_close(p.app, p.window)


def run(s, args, workdir):
    args.program = install(s, args, workdir)
    s.start_x()
    check_reported_faults(s, args, workdir)
    check_odd_arithmetic_on_the_audio_thread(s, args, workdir)
    check_crash_note(s, args, workdir)


if __name__ == "__main__":
    run_test("Drives the installed program in Xvfb against a broken PortAudio.",
             lambda parser: None, run)
