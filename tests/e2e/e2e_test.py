#!/usr/bin/env python3
"""Installs the program into a temporary prefix and drives it as a user would: in Xvfb with the
openbox window manager, on the real-audio bed (a JACK dummy server and tests/real/alsa-test.conf),
with real mouse and keyboard events, reading the text box through the clipboard.

Debian packages: xvfb openbox xdotool xclip x11-utils jackd2 libasound2-plugins."""

import ctypes
import os
import re
import time

from desk import (controls, install, line_at, log, program_environment, run_test, write_png)

# Name, input and output channels, default sample rate of the bed's ALSA devices, in order.
DEVICES = [("jack", 2, 2, "48000"), ("silence", 128, 128, "44100"), ("default", 2, 2, "48000")]
SAMPLE_RATES = ["8000", "9600", "11025", "12000", "16000", "22050", "24000", "32000", "44100",
                "48000", "88200", "96000", "192000"]
SAMPLE_FORMATS = ["paFloat32", "paInt32", "paInt24", "paInt16", "paInt8", "paUInt8",
                  "paCustomFormat", "paNonInterleaved"]
PA_ALSA = 8
PA_JACK = 12


class Library:
    """The installed PortAudio's own answers, to compare with what the program shows. None of
    these calls needs the library initialised."""

    def __init__(self):
        self.lib = ctypes.CDLL("libportaudio.so.2")
        self.lib.Pa_GetErrorText.restype = ctypes.c_char_p
        self.lib.Pa_GetErrorText.argtypes = [ctypes.c_int]
        self.lib.Pa_GetVersionText.restype = ctypes.c_char_p

    def error_text(self, code):
        return self.lib.Pa_GetErrorText(code).decode()

    def error_rows(self):
        """The rows TestErrorText lists: -10000 upward to "Invalid error code" or -9900."""
        rows = []
        for code in range(-10000, -9899):
            rows.append(f"{code} {self.error_text(code)}")
            if code > -10000 and self.error_text(code).lower() == "invalid error code":
                break
        return rows

    def version(self):
        return self.lib.Pa_GetVersion(), self.lib.Pa_GetVersionText().decode()


def check_probes(s, window, centres, library):
    memo = centres["Memo1"]

    def press(button):
        log(f"pressing {button}")
        s.click(window, *centres[button])

    press("GetPreferredApiIndex")
    lines = s.read_probe(window, memo, "*** test of GetPreferredApiIndex ***")
    s.check_lines("GetPreferredApiIndex", lines,
                  ["*** test of GetPreferredApiIndex ***", "GetPreferredApiIndex = -10000"])

    press("TestInitTerminate")
    lines = s.read_probe(window, memo, "*** Test of Pa_Initialize and Pa_Terminate ***")
    s.check_lines("TestInitTerminate", lines, [
        "*** Test of Pa_Initialize and Pa_Terminate ***",
        "Pa_Initialize: No error",
        "If You use the portaudio.dll from Melodrake 1.5.2010 22:55:00",
        "then usually an exception occurs when only calling",
        " PA_Initialize + PA_Terminate when closing this Application -",
        " don't worry .. ;-)",
        "Pa_Terminate:  No error"])

    press("TestErrorText")
    lines = s.read_probe(window, memo, "*** Test of Pa_GetErrorText ***")
    s.check_lines("TestErrorText", lines, [
        "*** Test of Pa_GetErrorText ***", "paNoError (0): " + library.error_text(0), "",
        "Code      Text", "-" * 36, *library.error_rows()])
    s.check(lines[5:6] == ["-10000 PortAudio not initialized"] and lines[-1].endswith(
        " Invalid error code"), "TestErrorText does not run from -10000 to 'Invalid error code'")

    press("TestVersion")
    lines = s.read_probe(window, memo, "*** Test of Pa_GetVersion and Pa_GetVersionText ***")
    number, text = library.version()
    s.check_lines("TestVersion", lines, [
        "*** Test of Pa_GetVersion and Pa_GetVersionText ***",
        f"Pa_GetVersion:     {number}", f"Pa_GetVersionText: {text}"])

    press("TestApiInfo")
    lines = s.read_probe(window, memo, "*** Test of GetPreferredApiIndex ***")
    api = re.fullmatch(r"working Audio-API found\. No: (\d+)", line_at(lines, 1))
    api = api.group(1) if api else "?"
    maps = [re.fullmatch(rf"deviceIndex\[{n}\]: (\d+)", line) for n, line in enumerate(lines[12:])]
    indexes = [m.group(1) if m else "?" for m in maps]
    default_device = indexes[2] if len(indexes) == 3 else "?"
    s.check(len(set(indexes)) == len(DEVICES) and "?" not in indexes,
            f"TestApiInfo maps the devices to {indexes}")
    s.check_lines("TestApiInfo", lines, [
        "*** Test of GetPreferredApiIndex ***", f"working Audio-API found. No: {api}", "",
        "*** Test of Pa_GetHostApiInfo ***", "structVersion:\t\t1", f"_type:\t\t\t{PA_ALSA}",
        "name:\t\t\tALSA", f"deviceCount:\t\t{len(DEVICES)} devices",
        # ALSA's default device is the bed's "default" PCM, the third.
        f"defaultInputDevice:\t{default_device}", f"defaultOutputDevice:\t{default_device}", "",
        "*** Test of Pa_HostApiDeviceIndexToDeviceIndex ***"] +
        [f"deviceIndex[{n}]: {index}" for n, index in enumerate(indexes)])

    press("TestDeviceInfo")
    lines = s.read_probe(window, memo, "*** Test of Pa_GetDeviceCount ***")
    count = re.fullmatch(r"Pa_GetDeviceCount: (\d+)", line_at(lines, 1))
    count = count.group(1) if count and int(count.group(1)) >= len(DEVICES) else "at least 3"
    expected = ["*** Test of Pa_GetDeviceCount ***", f"Pa_GetDeviceCount: {count}", "",
                "*** Test of Pa_GetDefaultInputDevice ***",
                f"Pa_GetDefaultInputDevice: {default_device}", "",
                "*** Test of Pa_GetDefaultOutputDevice",
                f"Pa_GetDefaultOutputDevice: {default_device}", "",
                "*** Test of Pa_GetDeviceInfo ***"]
    for n, (name, inputs, outputs, rate) in enumerate(DEVICES):
        first_latency = len(expected) + 6
        # Latencies come from ALSA's buffer sizes; they only have to be positive numbers.
        latencies = []
        for k, label in enumerate(("defaultLowInputLatency", "defaultLowOutputLatency",
                                   "defaultHighInputLatency", "defaultHighOutputLatency")):
            line = line_at(lines, first_latency + k)
            positive = re.fullmatch(rf"{label}:\t\d+\.\d+", line) and float(line[len(label) + 2:])
            latencies.append(line if positive else f"{label}:\t<a positive number>")
        expected += [f"deviceInfo of device [{n}]:", f"name:\t\t\t{name}",
                     "structVersion:\t\t2 (should be 2)", f"hostApi:\t\t\t{api}",
                     f"maxInputChannels:\t\t{inputs}", f"maxOutputChannels:\t{outputs}",
                     *latencies, f"defaultSampleRate:\t\t{rate}", ""]
    s.check_lines("TestDeviceInfo", lines, expected)

    press("TestFormatInfo")
    lines = s.read_probe(window, memo, "*** Test of Pa_IsFormatSupported ***")
    errors = {row.split(" ", 1)[1] for row in library.error_rows()[:-1]}
    expected = ["*** Test of Pa_IsFormatSupported ***"]
    for n, (name, _, _, rate) in enumerate(DEVICES):
        expected.append(f"Device[{n}] {name}:")
        for k, shown_rate in enumerate([rate] + SAMPLE_RATES):
            line = line_at(lines, len(expected))
            prefix = f"Sample rate:\t{shown_rate} : "
            answer = line[len(prefix):] if line.startswith(prefix) else ""
            # The default rate must be accepted; any other answer is the library's to give.
            valid = answer == "supported" or (k > 0 and answer.startswith("Error: ") and
                                              answer[len("Error: "):] in errors)
            expected.append(line if valid else prefix + "<supported or a PortAudio error>")
        for format_name in SAMPLE_FORMATS:
            line = line_at(lines, len(expected))
            prefix = f"Sample Format\t{format_name}: "
            answer = line[len(prefix):] if line.startswith(prefix) else ""
            valid = answer == "supported" or answer in errors
            expected.append(line if valid else prefix + "<supported or a PortAudio error>")
        expected += ["", ""]
    s.check_lines("TestFormatInfo", lines, expected)

    press("TestStreams")
    started = time.monotonic()
    finished = ("*** Test executed ***", "*** Test interrupted ***")
    lines = s.read_probe(window, memo, "*** Test of Pa_OpenStream and Pa_CloseStream ***",
                         done=lambda lines: lines[-1] in finished)
    log(f"TestStreams took about {time.monotonic() - started:.1f} s")
    expected = ["*** Test of Pa_OpenStream and Pa_CloseStream ***"]
    for n, (name, *_) in enumerate(DEVICES):
        expected += [f"Device[{n}] = \t{name}:", "Pa_OpenStream:\tsuccess",
                     "Pa_StartStream:\tsuccess", "Wait for callback\tSuccess: Device works",
                     "Pa_StopStream:\tsuccess", "Pa_CloseStream:\tsuccess", "", ""]
    expected.append("*** Test executed ***")
    s.check_lines("TestStreams", lines, expected)


def run(s, args, workdir):
    program = install(s, args, workdir)
    library = Library()
    centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))

    s.start_x()
    s.ensure_jack()
    app_env = program_environment(s, workdir, ALSA_CONFIG_PATH=os.path.join(
        args.source_dir, "tests", "real", "alsa-test.conf"))

    # First run: every probe, the window's geometry, the screenshot; closed by the title
    # bar's close box.
    app = s.app = s.spawn("program-1", [program], env=app_env)
    window = s.main_window(app)
    log(f"window {window:#x} is up")
    cx, cy, cw, ch, frame = s.geometry(window)
    fx, fy, fw, fh, _ = s.geometry(frame)
    s.check(frame != s.root(), "the window has no frame of the window manager")
    log(f"client area {cw}x{ch} at {cx},{cy}; frame {fw}x{fh} at {fx},{fy}")
    s.check((cw, ch) == (400, 401), f"client area is {cw}x{ch}, not 400x401")
    s.check((fx, fy) == (619, 112), f"frame's top-left corner is at {fx},{fy}, not 619,112")

    check_probes(s, window, centres, library)

    # No selection, the last lines in view, the pointer off the buttons.
    s.click(window, *centres["Memo1"])
    s.keys("ctrl+End")
    s.run(["xdotool", "mousemove", "5", "5"])
    width, rows = s.settled_screenshot(fx, fy, fw, fh)
    write_png(args.screenshot, width, rows)
    log(f"screenshot {width}x{len(rows)} written to {args.screenshot}")

    x, y = s.close_box(frame, fx, fy, fw, cy)
    log(f"clicking the close box at {x},{y}")
    s.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
    s.confirm_close(app, window)

    # Second run: on the host API the command line chooses; closed by the Close button.
    app = s.app = s.spawn("program-2", [program, "--host-api", "jack"], env=app_env)
    window = s.main_window(app)
    log("pressing TestApiInfo")
    s.click(window, *centres["TestApiInfo"])
    lines = s.read_probe(window, centres["Memo1"], "*** Test of GetPreferredApiIndex ***")
    s.check_lines("TestApiInfo on --host-api jack", lines[3:9], [
        "*** Test of Pa_GetHostApiInfo ***", "structVersion:\t\t1", f"_type:\t\t\t{PA_JACK}",
        "name:\t\t\tJACK Audio Connection Kit", "deviceCount:\t\t1 devices",
        f"defaultInputDevice:\t{line_at(lines, 12)[len('deviceIndex[0]: '):]}"])
    log("pressing Close")
    s.click(window, *centres["Close"])
    s.confirm_close(app, window)


def main():
    def options(parser):
        parser.add_argument("--screenshot", required=True,
                            help="PNG of the window after TestStreams")
    run_test("Drives the installed program in Xvfb on the real-audio bed.", options, run)


if __name__ == "__main__":
    main()
