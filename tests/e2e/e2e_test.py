#!/usr/bin/env python3
"""Installs the program into a temporary prefix and drives it as a user would: in Xvfb with the
openbox window manager, on the real-audio bed (a JACK dummy server and tests/real/alsa-test.conf),
with real mouse and keyboard events, reading the text box through the clipboard.

Debian packages: xvfb openbox xdotool xclip x11-utils jackd2 libasound2-plugins.
Standard library only. Every wait is a bounded poll; every process started here is stopped at
the end, and dies with this script even if it is killed (PR_SET_PDEATHSIG)."""

import argparse
import ctypes
import difflib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
import zlib

TITLE = "Test Procedures for Portaudio DLL"
# Name, input and output channels, default sample rate of the bed's ALSA devices, in order.
DEVICES = [("jack", 2, 2, "48000"), ("silence", 128, 128, "44100"), ("default", 2, 2, "48000")]
SAMPLE_RATES = ["8000", "9600", "11025", "12000", "16000", "22050", "24000", "32000", "44100",
                "48000", "88200", "96000", "192000"]
SAMPLE_FORMATS = ["paFloat32", "paInt32", "paInt24", "paInt16", "paInt8", "paUInt8",
                  "paCustomFormat", "paNonInterleaved"]
PA_ALSA = 8
# Upper bounds, generous for a loaded machine and for sanitizer builds, where TestFormatInfo
# alone takes minutes; on the plain build a probe takes seconds, TestStreams about 4 s a device.
PROBE_TIMEOUT = 300

POLL = 0.1
START = time.monotonic()


class Failure(Exception):
    pass


def log(text):
    print(f"[{time.monotonic() - START:6.1f}s] {text}", flush=True)


def die_with_parent():
    # Runs in the child between fork and exec; the script is single-threaded.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def poll_until(what, timeout, probe):
    """Calls probe until it returns something other than None; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result is not None:
            return result
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL)


class Session:
    def __init__(self, workdir):
        self.workdir = workdir
        self.children = []  # (name, Popen, log path), stopped in reverse order
        self.env = dict(os.environ)
        self.failures = []
        self.app = None  # the program's process while it runs

    # --- processes -------------------------------------------------------------------------

    def spawn(self, name, argv, env=None, pass_fds=()):
        path = os.path.join(self.workdir, f"{name}.log")
        with open(path, "ab") as out:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=env or self.env,
                                    pass_fds=pass_fds, preexec_fn=die_with_parent)
        self.children.append((name, proc, path))
        return proc

    def stop(self, proc, timeout=5):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.children = [c for c in self.children if c[1] is not proc]

    def stop_all(self):
        for _, proc, _ in reversed(list(self.children)):
            self.stop(proc)

    def dump_logs(self):
        for name in sorted(os.listdir(self.workdir)):
            if name.endswith(".log"):
                with open(os.path.join(self.workdir, name), errors="replace") as f:
                    text = f.read()
                if text.strip():
                    print(f"----- {name} -----\n{text.rstrip()}\n", flush=True)

    def run(self, argv, timeout=10, check=True):
        try:
            result = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(argv)} did not finish within {timeout} s") from None
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({result.returncode}): "
                          f"{result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode(errors="replace")

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            log("FAIL: " + message)
        return condition

    def check_lines(self, what, actual, expected):
        if actual != expected:
            diff = "\n".join(difflib.unified_diff(expected, actual, "expected", "shown",
                                                  lineterm="", n=2))
            self.check(False, f"{what}: the text box differs\n{diff}")

    # --- X server, window manager, audio server ----------------------------------------------

    def start_x(self):
        fbdir = os.path.join(self.workdir, "fb")
        os.mkdir(fbdir)
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset", "-fbdir", fbdir],
                   pass_fds=(write_end,))
        os.close(write_end)
        # Xvfb writes the display number once it accepts connections.
        number = b""
        deadline = time.monotonic() + 20
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if time.monotonic() >= deadline or self.children[-1][1].poll() is not None:
                raise Failure("Xvfb did not report its display")
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(POLL)
                continue
            if not chunk:
                raise Failure("Xvfb closed the display descriptor without a number")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.framebuffer = os.path.join(fbdir, "Xvfb_screen0")
        log(f"Xvfb on display {self.env['DISPLAY']}")

        self.spawn("openbox", ["openbox", "--sm-disable"])
        poll_until("openbox to manage the screen", 20, lambda: True if "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False) else None)

    def jack_running(self):
        try:
            return self.run(["jack_wait", "-c"], timeout=5, check=False) == "running\n"
        except Failure:
            return False  # jack_wait can hang on a server that is shutting down

    def ensure_jack(self):
        if self.jack_running():
            log("using the JACK server that runs already")
            return
        # A server whose client was killed takes seconds to go away; until then a new jackd
        # ends at once, so one that ends early is started again.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            jackd = self.spawn("jackd", ["jackd", "--no-realtime", "-d", "dummy", "-r", "48000",
                                         "-p", "1024", "-C", "2", "-P", "2"])
            while jackd.poll() is None and time.monotonic() < deadline:
                if self.jack_running():
                    log("started a JACK dummy server")
                    return
                time.sleep(POLL)
            self.stop(jackd)
            time.sleep(0.5)
        raise Failure("no JACK server could be started")

    # --- the program's windows -----------------------------------------------------------------

    def windows_of(self, pid):
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [int(w) for w in out.split()]

    def name_of(self, window):
        return self.run(["xdotool", "getwindowname", str(window)], check=False).strip()

    def geometry(self, window):
        """Absolute x, y, width, height and the parent of a window."""
        out = self.run(["xwininfo", "-tree", "-id", str(window)])
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
        out = self.run(["xwininfo", "-id", str(window)])
        values = [int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
                  for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                              "Height")]
        return (*values, parent)

    def root(self):
        out = self.run(["xwininfo", "-root"])
        return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)

    def main_window(self, app):
        def framed():
            if app.poll() is not None:
                raise Failure(f"the program ended with status {app.returncode} before its window "
                              "appeared")
            for window in self.windows_of(app.pid):
                if self.name_of(window) == TITLE:
                    # Managed once openbox has put it into its frame.
                    if "=" in self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"],
                                       check=False):
                        return window
            return None
        return poll_until("the main window", 30, framed)

    def click(self, window, x, y):
        self.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"])

    def keys(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    # --- the text box, read as a user would ------------------------------------------------------

    def copy_text_box(self, window, memo):
        """Clicks into the text box, selects all, copies; the clipboard's lines, or None."""
        self.click(window, *memo)
        self.keys("ctrl+a", "ctrl+c")
        try:
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t",
                                     "UTF8_STRING"], env=self.env, capture_output=True,
                                    timeout=5)
        except subprocess.TimeoutExpired:
            return None  # the program is busy in a probe and does not answer yet
        if result.returncode != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace").split("\n")

    def read_probe(self, window, memo, heading, done=lambda lines: True, timeout=PROBE_TIMEOUT):
        def ready():
            if self.app.poll() is not None:
                raise Failure(f"the program ended with status {self.app.returncode} before "
                              f"showing {heading!r}")
            lines = self.copy_text_box(window, memo)
            if lines and lines[0] == heading and done(lines):
                return lines
            return None
        return poll_until(f"the text box to show {heading!r}", timeout, ready)

    # --- the closing message box ------------------------------------------------------------------

    def confirm_close(self, app, main):
        def message_box():
            for window in self.windows_of(app.pid):
                if window == main:
                    continue
                props = self.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR",
                                  "_NET_WM_WINDOW_TYPE"], check=False)
                if f"window id # {main:#x}" in props and "_NET_WM_WINDOW_TYPE_DIALOG" in props:
                    return window
            return None
        box = poll_until("the closing message box", 15, message_box)
        # Qt titles a box without a title of its own with the application's name.
        self.check(self.name_of(box) == "portaudio-diagnostics",
                   f"message box title is {self.name_of(box)!r}")
        *_, width, height, _ = self.geometry(box)
        # The warning is three paragraphs; an empty box would be far smaller.
        self.check(width >= 300 and height >= 100, f"message box is only {width}x{height}")
        self.check(app.poll() is None and main in self.windows_of(app.pid),
                   "the window went away before the message box was confirmed")
        poll_until("the message box to have the focus", 10, lambda: True if self.run(
            ["xdotool", "getactivewindow"], check=False).strip() == str(box) else None)
        self.keys("Return")
        try:
            status = app.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 15 s after the message box") from None
        self.check(status == 0, f"the program ended with status {status}")
        self.children = [c for c in self.children if c[1] is not app]

    def close_box(self, frame, frame_x, frame_y, frame_width, client_y):
        """The centre of the title bar's rightmost square button: the close box in openbox's
        default layout (NLIMC). The buttons are windows of their own inside the frame."""
        tree = self.run(["xwininfo", "-tree", "-id", str(frame)])
        buttons = []
        for m in re.finditer(r"^\s*0x[0-9a-f]+ .*?(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)"
                             r"\s*$", tree, re.M):
            w, h, x, y = map(int, m.groups())
            in_title_bar = y >= frame_y and y + h <= client_y and x + w <= frame_x + frame_width
            if w == h >= 8 and in_title_bar:
                buttons.append((x, y, w))
        if not buttons:
            raise Failure("no title bar buttons found in the frame:\n" + tree)
        x, y, size = max(buttons)
        return x + size // 2, y + size // 2

    # --- screenshot ------------------------------------------------------------------------------

    def screenshot(self, x, y, width, height):
        """The screen's pixels in the rectangle, as rows of RGB bytes (from Xvfb's XWD file)."""
        with open(self.framebuffer, "rb") as f:
            (header_size, version, pixmap_format, _, screen_w, screen_h, _, byte_order, _, _, _,
             bpp, bytes_per_line, _, red, green, blue, _, _, colours) = struct.unpack(
                 ">20I", f.read(80))
            x0, y0 = max(x, 0), max(y, 0)
            x1, y1 = min(x + width, screen_w), min(y + height, screen_h)
            first = header_size + colours * 12 + y0 * bytes_per_line
            f.seek(first)
            data = f.read((y1 - y0) * bytes_per_line)
        if version != 7 or pixmap_format != 2 or bpp != 32:
            raise Failure(f"unexpected framebuffer format (version {version}, format "
                          f"{pixmap_format}, {bpp} bits per pixel)")

        def byte_of(mask):
            shift = (mask & -mask).bit_length() - 1
            if mask >> shift != 0xFF or shift % 8:
                raise Failure(f"unexpected colour mask {mask:#x}")
            return shift // 8 if byte_order == 0 else 3 - shift // 8

        offsets = [byte_of(mask) for mask in (red, green, blue)]
        rows = []
        for row in range(y1 - y0):
            pixels = data[row * bytes_per_line + x0 * 4:row * bytes_per_line + x1 * 4]
            rgb = bytearray(len(pixels) // 4 * 3)
            for channel, offset in enumerate(offsets):
                rgb[channel::3] = pixels[offset::4]
            rows.append(bytes(rgb))
        return x1 - x0, rows

    def settled_screenshot(self, x, y, width, height):
        # Samples close together, so that the blinking caret rarely falls between them.
        def settled():
            before = self.screenshot(x, y, width, height)
            time.sleep(0.05)
            return before if self.screenshot(x, y, width, height) == before else None
        return poll_until("the screen to settle", 10, settled)


def write_png(path, width, rows):
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))

    image = b"".join(b"\0" + row for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(image, 9)) + chunk(b"IEND", b""))
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(png)
    os.replace(temporary, path)


def controls(ui_path):
    """The centre of every control of the layout, by its text (the text box as "Memo1")."""
    centres = {}
    for widget in ElementTree.parse(ui_path).getroot().iter("widget"):
        rect = widget.find("./property[@name='geometry']/rect")
        if rect is None or widget.get("class") == "QWidget":
            continue
        x, y, w, h = (int(rect.find(k).text) for k in ("x", "y", "width", "height"))
        text = widget.find("./property[@name='text']/string")
        centres[text.text if text is not None else widget.get("name")] = (x + w // 2, y + h // 2)
    return centres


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


def line_at(lines, index):
    return lines[index] if index < len(lines) else ""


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


def run(args):
    workdir = tempfile.mkdtemp(prefix="padiag-e2e-")
    s = Session(workdir)
    try:
        prefix = os.path.join(workdir, "prefix")
        s.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], timeout=120)
        program = os.path.join(prefix, "bin", "portaudio-diagnostics")
        if not os.access(program, os.X_OK):
            raise Failure(f"the installation has no {program}")
        log(f"installed into {prefix}")
        library = Library()
        centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))

        s.start_x()
        s.ensure_jack()
        runtime = os.path.join(workdir, "runtime")
        os.mkdir(runtime, 0o700)
        app_env = dict(s.env, ALSA_CONFIG_PATH=os.path.join(args.source_dir, "tests", "real",
                                                            "alsa-test.conf"),
                       QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=runtime)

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

        # Second run: closed by the Close button.
        app = s.app = s.spawn("program-2", [program], env=app_env)
        window = s.main_window(app)
        log("pressing Close")
        s.click(window, *centres["Close"])
        s.confirm_close(app, window)
    except Failure as failure:
        s.failures.append(str(failure))
        log("FAIL: " + str(failure))
    finally:
        s.stop_all()
        if s.failures:
            s.dump_logs()
        if args.keep:
            log(f"kept {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    log(f"{len(s.failures)} failure(s)" if s.failures else "passed")
    return 1 if s.failures else 0


def main():
    parser = argparse.ArgumentParser(description="Drives the installed program in Xvfb.")
    parser.add_argument("--build-dir", required=True, help="the configured and built tree")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--screenshot", required=True, help="PNG of the window after TestStreams")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    def stop(signum, _):
        raise SystemExit(128 + signum)  # unwinds through the clean-up

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    sys.exit(run(args))


if __name__ == "__main__":
    main()
