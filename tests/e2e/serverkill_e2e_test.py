#!/usr/bin/env python3
"""A sound server that dies under the stream test, as a user meets it: in Xvfb with openbox, the
program on a PulseAudio server of its own (a null sink as the default, reached through
alsa-lib's pulse device), TestStreams pressed and the server killed a little later. PortAudio
then either hangs in a call for good or returns an error; both happen with a real server. The
window must go on answering (its text box is read throughout); a hang must be named in the text
box and be given up by the interrupt button, an error must let the test run to its end. With a
new server, TestVersion must show its lines, and the window must close with status 0 even with a
thread left in the library.

Debian packages: xvfb openbox xdotool xclip x11-utils pulseaudio libasound2-plugins."""

import ctypes
import os
import re
import signal
import time

from desk import Failure, controls, install, log, poll_until, pulse_environment, run_test, \
    start_pulseaudio

SINK = "serverkill_e2e"
STREAMS = "*** Test of Pa_OpenStream and Pa_CloseStream ***"
VERSION = "*** Test of Pa_GetVersion and Pa_GetVersionText ***"
EXECUTED = "*** Test executed ***"
HANG = re.compile(r"(Pa_\w+) has not returned since (\d\d:\d\d:\d\d) \(for \d+\.\d s\); "
                  r"interrupt Stream Test gives up on it")
# The server goes while the first stream through it runs.
KILL_AFTER = 2.5
# The hang watch names a call after 10 s; a stream test without the server ends sooner.
OUTCOME_TIMEOUT = 60
# Far above a busy event loop's pauses, far below a window that stopped answering.
UNANSWERED_LIMIT = 15


def kill_pulseaudio(s, proc):
    proc.send_signal(signal.SIGKILL)
    proc.wait(10)
    s.children = [c for c in s.children if c[1] is not proc]


def wait_answering(s, window, memo, what, outcome):
    """Reads the text box until outcome(lines) is not None; the window must stay mapped and its
    text box readable throughout."""
    app = s.app
    last_answer = time.monotonic()
    longest = 0.0

    def probe():
        nonlocal last_answer, longest
        if app.poll() is not None:
            raise Failure(f"the program ended with status {app.returncode} while waiting for "
                          f"{what}")
        if window not in s.windows_of(app.pid):
            raise Failure(f"the main window went away while waiting for {what}")
        lines = s.copy_text_box(window, memo)
        now = time.monotonic()
        if lines is None:
            if now - last_answer > UNANSWERED_LIMIT:
                raise Failure(f"the window has not answered for {now - last_answer:.1f} s while "
                              f"waiting for {what}")
            return None
        longest = max(longest, now - last_answer)
        last_answer = now
        return outcome(lines)

    result = poll_until(what, OUTCOME_TIMEOUT, probe)
    log(f"the text box answered throughout; longest gap between readings {longest:.1f} s")
    return result


def hang_or_end(lines):
    if not lines or lines[0] != STREAMS:
        return None
    for line in lines:
        m = HANG.fullmatch(line)
        if m:
            return "hang", m, lines
    if lines[-1] == EXECUTED:
        return "end", None, lines
    return None


def run(s, args, workdir):
    program = install(s, args, workdir)
    centres = controls(os.path.join(args.source_dir, "app", "TForm1.ui"))
    memo = centres["Memo1"]
    s.start_x()
    env = pulse_environment(s, workdir, "serverkill-e2e")
    pulse = start_pulseaudio(s, env, SINK)

    app = s.app = s.spawn("program", [program], env=env)
    window = s.main_window(app)
    log("pressing TestStreams")
    s.click(window, *centres["TestStreams"])
    # Killed once a stream runs on the server: that is where PortAudio may hang.
    started = s.read_probe(window, memo, STREAMS,
                           done=lambda lines: "Pa_StartStream:\tsuccess" in lines, timeout=120)
    time.sleep(KILL_AFTER)
    lines = s.copy_text_box(window, memo) or started
    log("killing the PulseAudio server; the text box showed:\n" + "\n".join(lines))
    killed_at = time.monotonic()
    kill_pulseaudio(s, pulse)

    path, hang, lines = wait_answering(s, window, memo, "a hung call named or the test's end",
                                       hang_or_end)
    log(f"{path} after {time.monotonic() - killed_at:.1f} s; the text box shows:\n" +
        "\n".join(lines))
    if path == "hang":
        call, since = hang.group(1), hang.group(2)
        log(f"path: {call} hangs; giving it up with interrupt Stream Test")
        s.check(call in ("Pa_CloseStream", "Pa_StopStream", "Pa_AbortStream", "Pa_StartStream",
                         "Pa_OpenStream", "Pa_Terminate"),
                f"the hung call is {call}, not one of a stream's")
        s.click(window, *centres["interrupt Stream Test"])
        given_up = (f"Given up on {call}, running since {since}: the call stays in the library, "
                    "and the next test runs on a new thread")
        lines = wait_answering(s, window, memo, "the line that gives the call up",
                               lambda lines: lines if given_up in lines else None)
        log("the text box shows:\n" + "\n".join(lines))
        s.check(lines[-1] == given_up, f"the last line is {lines[-1]!r}, not the giving up")
        s.check(EXECUTED not in lines, "a given-up test says it was executed")
    else:
        log("path: the library returned errors and the test ran to its end")
        # The server's death must show: a stream that stopped working, or a call that failed.
        failed = [line for line in lines if line.startswith("Pa_") and ":\t" in line and
                  not line.endswith(":\tsuccess")]
        s.check(failed or "Wait for callback\tError: Non working device" in lines,
                "the test ran to its end without a failure after the server was killed")
        s.check(not any(HANG.fullmatch(line) for line in lines), "a hang line came as well")

    log("a new PulseAudio server in the same runtime folder; pressing TestVersion")
    start_pulseaudio(s, env, SINK)
    library = ctypes.CDLL("libportaudio.so.2")
    library.Pa_GetVersionText.restype = ctypes.c_char_p
    s.click(window, *centres["TestVersion"])
    lines = s.read_probe(window, memo, VERSION, done=lambda lines: len(lines) >= 3, timeout=60)
    log("the text box shows:\n" + "\n".join(lines))
    s.check_lines("TestVersion after the server died", lines, [
        VERSION, f"Pa_GetVersion:     {library.Pa_GetVersion()}",
        f"Pa_GetVersionText: {library.Pa_GetVersionText().decode()}"])

    log("pressing Close")
    s.click(window, *centres["Close"])
    closing = time.monotonic()
    s.confirm_close(app, window)
    log(f"the program ended {time.monotonic() - closing:.1f} s after Close (path: {path})")


def main():
    run_test("Kills the PulseAudio server under the window's stream test.", lambda _: None, run)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        raise SystemExit(str(failure)) from None
