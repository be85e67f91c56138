"""The desk the end-to-end tests drive the installed program on: Xvfb with the openbox window
manager, real mouse and keyboard events (xdotool), the text box and message boxes read through
the clipboard (xclip), the screen read from Xvfb's frame buffer.

Debian packages: xvfb openbox xdotool xclip x11-utils (and jackd2 for the real-audio bed).
Standard library only. Every wait is a bounded poll; every process started here is stopped at
the end, and dies with the test even if it is killed (PR_SET_PDEATHSIG)."""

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
        # A server of the test's own, named after this process: nothing else on the machine
        # meets it, and other tests run beside this one. A name the caller gives is kept.
        self.env.setdefault("JACK_DEFAULT_SERVER", f"padiag-e2e-{os.getpid()}")
        if self.jack_running():
            log("using the JACK server that runs already")
        else:
            self.start_jack()
        # Clients are let in before the driver's ports exist; the bed's devices connect to them.
        poll_until("the JACK server's ports", 20, lambda: True if "system:playback_2" in self.run(
            ["jack_lsp"], check=False) else None)

    def start_jack(self):
        # A server whose client was killed takes seconds to go away; until then a new jackd
        # ends at once, so one that ends early is started again.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            jackd = self.spawn("jackd", ["jackd", "--no-realtime", "-t", "5000", "-d", "dummy",
                                         "-r", "48000", "-p", "1024", "-C", "2", "-P", "2"])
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
        # None while the program is busy in a probe and does not answer yet.
        text = self.clipboard()
        return text.split("\n") if text is not None else None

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

    def dialog(self, app, main, what, timeout=15):
        """The program's modal dialog over its main window, once it shows."""
        def shown():
            for window in self.windows_of(app.pid):
                if window == main:
                    continue
                props = self.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR",
                                  "_NET_WM_WINDOW_TYPE"], check=False)
                if f"window id # {main:#x}" in props and "_NET_WM_WINDOW_TYPE_DIALOG" in props:
                    return window
            return None
        return poll_until(what, timeout, shown)

    def focus(self, window, what):
        poll_until(f"{what} to have the focus", 10, lambda: True if self.run(
            ["xdotool", "getactivewindow"], check=False).strip() == str(window) else None)

    def clipboard(self):
        """The clipboard's text, or None when its owner does not answer (yet)."""
        try:
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t",
                                     "UTF8_STRING"], env=self.env, capture_output=True,
                                    timeout=5)
        except subprocess.TimeoutExpired:
            return None
        if result.returncode != 0:
            return None
        return result.stdout.decode("utf-8", errors="replace")

    def confirm_close(self, app, main):
        box = self.dialog(app, main, "the closing message box")
        # Qt titles a box without a title of its own with the application's name.
        self.check(self.name_of(box) == "portaudio-diagnostics",
                   f"message box title is {self.name_of(box)!r}")
        *_, width, height, _ = self.geometry(box)
        # The warning is three paragraphs; an empty box would be far smaller.
        self.check(width >= 300 and height >= 100, f"message box is only {width}x{height}")
        self.check(app.poll() is None and main in self.windows_of(app.pid),
                   "the window went away before the message box was confirmed")
        self.focus(box, "the message box")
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



def start_pulseaudio(s, env, sink):
    """A PulseAudio server of the test's own (in env's XDG_RUNTIME_DIR) with a null sink, which
    with its monitor is the default; returns its process."""
    proc = s.spawn("pulseaudio", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                  f"--load=module-null-sink sink_name={sink}",
                                  "--load=module-native-protocol-unix"], env=env)
    saved = s.env
    s.env = env
    try:
        poll_until("the PulseAudio server", 20,
                   lambda: True if s.run(["pactl", "info"], check=False) else None)
        s.run(["pactl", "set-default-sink", sink])
        s.run(["pactl", "set-default-source", f"{sink}.monitor"])
    finally:
        s.env = saved
    return proc


def pulse_environment(s, workdir, name):
    """The program's environment for a test's own PulseAudio server: no system ALSA
    configuration, no JACK server that happens to run (it would add its device to alsa-lib's
    list), and whole stacks for the leak check (alsa-lib unloads its plug-ins before it, so only
    whole stacks show that what libpulse's plug-in keeps belongs to alsa-lib)."""
    env = program_environment(s, workdir)
    env.pop("ALSA_CONFIG_PATH", None)
    env["JACK_DEFAULT_SERVER"] = f"padiag-{name}-has-no-jack"
    env["JACK_NO_START_SERVER"] = "1"
    env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":fast_unwind_on_malloc=0"
    return env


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


def line_at(lines, index):
    return lines[index] if index < len(lines) else ""


def install(s, args, workdir):
    """Installs the built tree into a prefix in workdir; the installed program's path."""
    prefix = os.path.join(workdir, "prefix")
    s.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], timeout=120)
    program = os.path.join(prefix, "bin", "portaudio-diagnostics")
    if not os.access(program, os.X_OK):
        raise Failure(f"the installation has no {program}")
    log(f"installed into {prefix}")
    return program


def program_environment(s, workdir, **variables):
    """The program's environment on the desk, with the given variables added."""
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    return dict(s.env, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=runtime,
                **variables)


def run_test(description, add_options, body):
    """Parses the common options, runs body(session, args, workdir) and exits with 0 when
    nothing failed; the processes and the temporary folder go away whatever happens."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build-dir", required=True, help="the configured and built tree")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    add_options(parser)
    args = parser.parse_args()

    def stop(signum, _):
        raise SystemExit(128 + signum)  # unwinds through the clean-up

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    workdir = tempfile.mkdtemp(prefix="padiag-e2e-")
    s = Session(workdir)
    try:
        body(s, args, workdir)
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
    sys.exit(1 if s.failures else 0)
