#!/usr/bin/env python3
"""The report mode as a user runs it in a terminal with no display: the built program against the
stand-in libportaudio.so.2 of tests/standin (put first with LD_LIBRARY_PATH), which answers errors
and crashes where PORTAUDIO_STANDIN_FAULTS says. Checks stdout, stderr and the exit status."""

import argparse
import concurrent.futures
import copy
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "json"))
import validate  # noqa: E402  (tests/json, beside this folder)

with open(os.path.join(HERE, "..", "..", "docs", "output.schema.json"), encoding="utf-8") as f:
    SCHEMA = json.load(f)

VERSION = ["*** Test of Pa_GetVersion and Pa_GetVersionText ***", f"Pa_GetVersion:     {0x130700}",
           "Pa_GetVersionText: PortAudio stand-in V19.7.0"]
INIT_HEADING = "*** Test of Pa_Initialize and Pa_Terminate ***"
WARNING = ["If You use the portaudio.dll from Melodrake 1.5.2010 22:55:00",
           "then usually an exception occurs when only calling",
           " PA_Initialize + PA_Terminate when closing this Application -", " don't worry .. ;-)"]
INIT_FAILED = [INIT_HEADING, "Pa_Initialize: Error No -9999"] + WARNING + [
    "Pa_Terminate:  Error No: -10000"]
TERMINATE_FAILED = [INIT_HEADING, "Pa_Initialize: No error"] + WARNING + [
    "Pa_Terminate:  Error No: -9999"]
STREAM_HEADING = "*** Test of Pa_OpenStream and Pa_CloseStream ***"


def device_works(n, name):
    return [f"Device[{n}] = \t{name}:", "Pa_OpenStream:\tsuccess", "Pa_StartStream:\tsuccess",
            "Wait for callback\tSuccess: Device works", "Pa_StopStream:\tsuccess",
            "Pa_CloseStream:\tsuccess", "", ""]


def device_fails_to_start(n, name):
    return [f"Device[{n}] = \t{name}:", "Pa_OpenStream:\tsuccess",
            "Pa_StartStream:\tUnanticipated host error", "Wait for callback\tError: Non working device",
            "Pa_AbortStream:\tStream is stopped", "Pa_CloseStream:\tsuccess", "", ""]


def text(lines):
    return "".join(line + "\n" for line in lines)


class Runner:
    def __init__(self, program, standin):
        self.program = program
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env["LD_LIBRARY_PATH"] = standin
        # A crash abandons the library's frames with what they had allocated: in a sanitizer
        # build those leaks are the design, not a finding.
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.env["PORTAUDIO_STANDIN_OPEN_STREAMS"] = "1"

    def start(self, arguments, faults="", **more_env):
        env = dict(self.env, PORTAUDIO_STANDIN_FAULTS=faults, **more_env)
        return subprocess.Popen([self.program] + arguments, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def run(self, arguments, faults="", **more_env):
        process = self.start(arguments, faults, **more_env)
        out, err = process.communicate(timeout=120)
        return process.returncode, out, err


failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name, flush=True)
    if not condition:
        failures.append(name)
        print(detail, flush=True)


def our_lines(err):
    """stderr without the stand-in's own note."""
    return [line for line in err.splitlines() if not line.startswith("stand-in:")]


# (name, arguments, planned faults, status, stdout or None, a line stderr must hold[,
# environment])
STATUS_CASES = [
    ("every probe runs and nothing fails", [
        "--report", "TestVersion", "TestStreams"], "", 0,
        text(VERSION + [STREAM_HEADING] + device_works(0, "first") + device_works(1, "second") +
             ["*** Test executed ***"]), None),
    ("a failing Pa_Initialize", ["--report", "testinitterminate", "TestVersion"],
        "Pa_Initialize:error-9999:1", 1, text(INIT_FAILED + VERSION), None),
    ("a device that does not work", ["--report", "TestStreams"], "Pa_StartStream:error-9999:2",
        1, text([STREAM_HEADING] + device_works(0, "first") +
                device_fails_to_start(1, "second") + ["*** Test executed ***"]), None),
    ("a crash in a library call, the next probe goes on", ["--report", "TestDeviceInfo",
                                                         "TestVersion"],
        "Pa_GetDeviceInfo:segv:1", 3, None,
        "portaudio-diagnostics: Pa_GetDeviceInfo: segmentation fault (address 0x"),
    ("an abort, then a failing Pa_Terminate", ["--report", "TestVersion", "TestInitTerminate"],
        "Pa_GetVersionText:abort:1,Pa_Terminate:error-9999:1", 3,
        text([VERSION[0]] + TERMINATE_FAILED),
        "portaudio-diagnostics: Pa_GetVersionText: abort"),
    ("an unknown option", ["--bogus"], "", 2, "", "portaudio-diagnostics: Unknown option 'bogus'."),
    ("an unknown probe", ["--report", "TestVersion", "TestNothing"], "", 2, "",
        "portaudio-diagnostics: Unknown probe 'TestNothing'."),
    ("a probe without --report", ["TestVersion"], "", 2, "", None),
    # A usage problem, not an abort with a core dump: the user learns what works without one.
    ("the window without a display", [], "", 2, "",
        "portaudio-diagnostics: no display is set (DISPLAY, WAYLAND_DISPLAY) for the window; "
        "--report prints the probes' lines without one"),
    ("a display that does not answer", [], "", 2, "", None, {"DISPLAY": ":97"}),
    # A sound server gone mid-test: the close never returns. The lines before it stand.
    ("a close that hangs past --hang-limit", ["--report", "TestVersion", "TestStreams",
                                             "--hang-limit", "1"],
        "Pa_CloseStream:hang60000:1", 4,
        text(VERSION + [STREAM_HEADING] + device_works(0, "first")[:5]),
        "portaudio-diagnostics: Pa_CloseStream has not returned for 1 s: the run is given up "
        "(--hang-limit)"),
    ("a slow close within the limit", ["--report", "TestStreams", "--hang-limit", "5"],
        "Pa_CloseStream:hang1500:1", 0,
        text([STREAM_HEADING] + device_works(0, "first") + device_works(1, "second") +
             ["*** Test executed ***"]), None),
    ("--hang-limit 0 waits for ever", ["--list-host-apis", "--hang-limit", "0"],
        "Pa_Initialize:hang1500:1", 0, "0\t8\t2\tStand-in\tdefault\n", None),
    ("a host API the library does not offer", ["--report", "--host-api", "jack"], "", 2, "",
        "portaudio-diagnostics: --host-api jack: the library offers no such host API; it offers: "
        "0 (type 8) Stand-in, 2 devices (index (type id) name, device count)"),
    ("the host API by its type id", ["--report", "--host-api=8", "GetPreferredApiIndex"], "", 0,
        text(["*** test of GetPreferredApiIndex ***", "GetPreferredApiIndex = -10000"]), None),
    ("the host APIs listed", ["--list-host-apis"], "", 0, "0\t8\t2\tStand-in\tdefault\n", None),
    ("the host APIs when Pa_Initialize fails", ["--list-host-apis"], "Pa_Initialize:error-9999",
        1, "", "portaudio-diagnostics: Pa_Initialize failed: Unanticipated host error"),
    # The stand-in's two devices only play.
    ("a loopback input without input channels", ["--loopback", "first", "1"], "", 2, "",
        "portaudio-diagnostics: --loopback input 1: [1] second has no input channels; it offers: "
        "[0] first (0 in, 2 out); [1] second (0 in, 2 out) ([index] name (channels))"),
    ("a loopback output the host API lacks", ["--loopback", "7", "0"], "", 2, "",
        "portaudio-diagnostics: --loopback output 7: the host API offers no such device"),
    ("a loopback scan where no input hears", ["--loopback", "scan"], "", 1,
        text(["*** Loopback scan ***", "[0] first:\theard by no input",
              "[1] second:\theard by no input", "Verdict:\tNo pair hears"]), None),
    ("a loopback when Pa_Initialize fails", ["--loopback", "scan"], "Pa_Initialize:error-9999", 1,
        "", "portaudio-diagnostics: --loopback: Pa_Initialize failed: Unanticipated host error"),
]


def library_cases(standin):
    """The library as the tool's input: a build that lacks a function, a build under another
    name, a file that is not there."""
    folder = os.path.dirname(standin)
    without_version = os.path.join(folder, "lib-without-version", "libportaudio.so.2")
    other_name = os.path.join(standin, "libportaudio.so.2.0.0")
    missing = os.path.join(folder, "no-such-folder", "libportaudio.so.2")
    api_info_start = ["*** Test of GetPreferredApiIndex ***", "working Audio-API found. No: 0", ""]
    return [
        ("a function the library lacks", ["--library", without_version, "--report",
                                          "TestVersion", "TestInitTerminate"], "", 3,
            text([VERSION[0], INIT_HEADING, "Pa_Initialize: No error"] + WARNING +
                 ["Pa_Terminate:  No error"]),
            f"portaudio-diagnostics: Pa_GetVersion: not in {without_version}"),
        ("a library under another name", ["--report", "TestVersion", "TestApiInfo",
                                          f"--library={other_name}"], "", 0, None, None),
        ("a library file that is not there", ["--library", missing, "--report"], "", 2, "",
            f"portaudio-diagnostics: --library {missing}: {missing}: cannot open shared object "
            "file: No such file or directory"),
        ("--version names the library file", ["--version", "--library", other_name], "", 0,
            "portaudio-diagnostics 0.1.0\nPortAudio library: " + other_name +
            "\nPortAudio version: PortAudio stand-in V19.7.0\n", None),
    ], api_info_start


# Each case is a process of its own, most of them waiting on the stand-in's streams: they run a
# few at a time, and are checked in their order.
RUNS_AT_ONCE = 4


def run_side_by_side(runner, runs):
    """Runs each (arguments, faults, environment); their (status, stdout, stderr, seconds)."""
    def one(run):
        arguments, faults, env = run
        started = time.monotonic()
        code, out, err = runner.run(arguments, faults, **env)
        return code, out, err, time.monotonic() - started
    with concurrent.futures.ThreadPoolExecutor(RUNS_AT_ONCE) as pool:
        return list(pool.map(one, runs))


def status_cases(runner, cases):
    results = run_side_by_side(runner, [(arguments, faults, env[0] if env else {})
                                        for _, arguments, faults, _, _, _, *env in cases])
    for (name, _, _, status, out, err_line, *_), (code, out_seen, err, seconds) in zip(cases,
                                                                                     results):
        if code == 4:
            # Given up soon after the limit, not when the call would have returned.
            check(f"{name}: ended within the limit", seconds < 20, f"{seconds:.1f} s")
        check(f"{name}: status {status}", code == status, f"status {code}\n{out_seen}\n{err}")
        if out is not None:
            check(f"{name}: stdout", out_seen == out, f"got:\n{out_seen!r}\nwanted:\n{out!r}")
        if err_line is not None:
            check(f"{name}: stderr", any(line.startswith(err_line) for line in our_lines(err)),
                  err)


JSON_MODES = ("--report", "--loopback", "--list-host-apis")


def document_lines(document):
    """The lines a document holds, in the order the lines mode prints them."""
    lines = list(document.get("lines", []))
    for api in document.get("hostApis", []):
        if "probes" in api:
            lines.append(f"=== Host API {api['index']}: {api['name']} ===")
            lines += [line for probe in api["probes"] for line in probe["lines"]]
    for probe in document.get("probes", []):
        lines += probe["lines"]
    return lines


def check_document(name, out, status, lines=None):
    """`out` is one valid document with `status`, and the lines of the lines mode's stdout."""
    try:
        document = json.loads(out)
    except json.JSONDecodeError as error:
        check(f"{name}: one JSON document", False, f"{error}\n{out!r}")
        return None
    faults = validate.errors(SCHEMA, document)
    check(f"{name}: valid against the schema", not faults, "\n".join(faults))
    check(f"{name}: the document's status {status}", document.get("status") == status,
          document.get("status"))
    check(f"{name}: hung only with status 4", ("hung" in document) == (status == 4), document)
    if lines is not None:
        check(f"{name}: the lines as the lines mode prints them",
              document_lines(document) == lines.splitlines(),
              f"got:\n{document_lines(document)!r}\nwanted:\n{lines.splitlines()!r}")
    return document


def json_cases(runner, cases):
    """Each case of a mode again with --json: the same status, one document that holds the same
    lines; a usage error found on the command line prints none."""
    cases = [case for case in cases if any(mode in case[1] for mode in JSON_MODES)]
    results = run_side_by_side(runner, [(arguments + ["--json"], faults, env[0] if env else {})
                                        for _, arguments, faults, _, _, _, *env in cases])
    for (name, _, _, status, out, err_line, *_), (code, out_seen, err, _) in zip(cases, results):
        name = f"--json, {name}"
        check(f"{name}: status {status}", code == status, f"status {code}\n{out_seen}\n{err}")
        if err_line is not None:
            check(f"{name}: stderr as without --json",
                  any(line.startswith(err_line) for line in our_lines(err)), err)
        if status == 2 and out_seen == "":
            continue
        check_document(name, out_seen, status, out)


def json_usage_errors(runner):
    for arguments in (["--json"], ["--json", "TestVersion"], ["--json", "--help"],
                      ["--report", "--json", "--help"], ["--json", "--version"],
                      ["--list-host-apis", "--json", "--version"]):
        code, out, err = runner.run(arguments)
        check(f"{' '.join(arguments)}: a usage error", code == 2 and out == "", f"{code}\n{out}")
        check(f"{' '.join(arguments)}: says why", our_lines(err)[:1] == [
            "portaudio-diagnostics: --json needs --report, --loopback, --promises, "
            "--realtime-check or --list-host-apis."], err)


def json_documents(runner):
    """Documents that the lines cases do not cover: every host API in turn, and the schema's
    grip on what a document must hold."""
    code, out, _ = runner.run(["--report", "TestVersion", "--host-api", "all"])
    _, doc_out, _ = runner.run(["--report", "TestVersion", "--host-api", "all", "--json"])
    document = check_document("--json --host-api all", doc_out, code, out)
    if document is None:
        return
    check("--json --host-api all: the probes per host API",
          [(api["name"], [p["probe"] for p in api["probes"]]) for api in document["hostApis"]]
          == [("Stand-in", ["TestVersion"])], document)
    _, listing, _ = runner.run(["--list-host-apis", "--json"])
    listed = json.loads(listing)
    check("--json --list-host-apis: the listing's fields",
          listed["hostApis"] == [{"index": 0, "typeId": 8, "deviceCount": 2, "name": "Stand-in",
                                  "default": True}], listed)
    _, scan, _ = runner.run(["--loopback", "scan", "--json"])
    scanned = json.loads(scan)
    check("--json scan: no pair where no input is", scanned["pairs"] == [] and
          scanned["pairsHeard"] == 0 and scanned["verdict"] == "No pair hears", scanned)
    # Faults a writer could make: each must fail the schema.
    broken = [
        ("a status outside the table", lambda d: d.update(status=5)),
        ("a member of another mode", lambda d: d.update(run={})),
        ("a probe without its lines", lambda d: d["hostApis"][0]["probes"][0].pop("lines")),
        ("a line that is no string", lambda d: d["hostApis"][0]["probes"][0]["lines"].append(1)),
        ("hung with status 0", lambda d: d.update(hung="Pa_CloseStream has not returned")),
        ("no status", lambda d: d.pop("status")),
    ]
    for what, change in broken:
        changed = copy.deepcopy(document)
        change(changed)
        check(f"the schema refuses {what}", validate.errors(SCHEMA, changed) != [], changed)
    # --realtime-check's document (its runs are the real beds'): each check with its verdict,
    # value and remedy.
    realtime = {"mode": "realtime-check", "status": 1, "lines": [
        "rtprio:\tnot ready\tRLIMIT_RTPRIO soft 0, hard 0; allow real-time priorities",
        "timer-hz:\tunknown\t/boot/config-6.1.0: No such file or directory",
        "Realtime:\t0 of 2 ready; not ready: rtprio; unknown: timer-hz"], "realtime": [
        {"id": "rtprio", "verdict": "not ready", "value": "RLIMIT_RTPRIO soft 0, hard 0",
         "remedy": "allow real-time priorities"},
        {"id": "timer-hz", "verdict": "unknown",
         "value": "/boot/config-6.1.0: No such file or directory", "remedy": None}]}
    check("the schema takes a --realtime-check document", validate.errors(SCHEMA, realtime) == [],
          validate.errors(SCHEMA, realtime))
    for what, change in [
            ("a verdict of its own", lambda d: d["realtime"][0].update(verdict="maybe")),
            ("a check without its remedy", lambda d: d["realtime"][1].pop("remedy")),
            ("a check's id that is not kebab-case", lambda d: d["realtime"][0].update(id="RT")),
            ("the promises in a --realtime-check document", lambda d: d.update(promises=[]))]:
        changed = copy.deepcopy(realtime)
        change(changed)
        check(f"the schema refuses {what}", validate.errors(SCHEMA, changed) != [], changed)


def json_interrupt(runner):
    process = runner.start(["--report", "TestStreams", "TestVersion", "--json"])
    # Nothing on stdout before the end: wait for the stream probe's first open instead.
    time.sleep(1.0)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    document = check_document("--json SIGINT", out, 130)
    if document is not None:
        check("--json SIGINT: the stream probe ends as interrupted",
              document["probes"][-1]["lines"][-1:] == ["*** Test interrupted ***"], document)


def crash_keeps_the_lines_before_and_after(runner):
    code, out, _ = runner.run(["--report", "TestDeviceInfo", "TestVersion"],
                              "Pa_GetDeviceInfo:segv:2")
    lines = out.splitlines()
    check("crash: the first device's lines stay", "name:\t\t\tfirst" in lines, out)
    check("crash: the second device is cut off", "name:\t\t\tsecond" not in lines, out)
    check("crash: the next probe's lines in full", out.endswith(text(VERSION)), out)


def odd_arithmetic_on_a_thread_that_blocks_signals(runner):
    """The library's audio thread blocks every signal and meets denormals, underflow, overflow and
    invalid operations, as libpulse's does: a trap there would end the process (status 136)."""
    code, out, err = runner.run(["--report", "TestStreams"],
                                PORTAUDIO_STANDIN_AUDIO_THREAD="libpulse")
    check("odd arithmetic on the audio thread: status 0", code == 0, f"status {code}\n{err}")
    check("odd arithmetic on the audio thread: the lines as without it",
          out == STATUS_CASES[0][4][len(text(VERSION)):], out)
    # The stand-in's note is the library's: told indented under its heading.
    starts = [line.strip() for line in err.splitlines() if "audio thread traps at start" in line]
    check("odd arithmetic on the audio thread: it started with every exception masked",
          starts == ["stand-in: audio thread traps at start: 0x00"] * 2, err)


def wait_for_line(process, wanted, timeout=60):
    """Reads stdout line by line until `wanted`; the lines read."""
    lines = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if lines[-1] == wanted:
            break
    return lines


def interrupt_cases(runner):
    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        name = signal.Signals(sig).name
        process = runner.start(["--report", "TestStreams", "TestVersion"])
        # The first device's line arrives while the probe runs: lines are not held back.
        seen = wait_for_line(process, "Device[0] = \tfirst:")
        check(f"{name}: a pipe sees the first device while the probe runs",
              seen[-1:] == ["Device[0] = \tfirst:"] and process.poll() is None, seen)
        process.send_signal(sig)
        # Not communicate(): it would skip what readline has buffered.
        rest = process.stdout.read()
        err = process.stderr.read()
        process.wait(timeout=60)
        out = text(seen) + rest
        check(f"{name}: status {status}", process.returncode == status,
              f"status {process.returncode}\n{err}")
        check(f"{name}: the device's run ends, then the interruption, nothing after",
              out == text([STREAM_HEADING] + device_works(0, "first") +
                          ["*** Test interrupted ***"]), out)
        check(f"{name}: no stream left open", "stand-in: streams open at exit: 0" in err, err)

    process = runner.start(["--report", "TestStreams"])
    wait_for_line(process, "Device[0] = \tfirst:")
    process.send_signal(signal.SIGINT)
    time.sleep(0.5)
    process.send_signal(signal.SIGINT)
    process.stdout.read()
    process.stderr.read()
    process.wait(timeout=60)
    check("a second SIGINT ends the process at once", process.returncode == -signal.SIGINT,
          f"status {process.returncode}")


def library_output(runner):
    """What the library writes is caught and told on stderr under its call, or, with
    --library-output raw, goes straight through: stdout is the same byte for byte."""
    arguments = ["--report", "TestVersion", "TestStreams"]
    # The second device's open fails with an unanticipated host error.
    faults = "Pa_OpenStream:error-9999:2"
    host_error = {"PORTAUDIO_STANDIN_HOST_ERROR": "-2:No such file or directory"}
    (_, caught, caught_err, _), (_, raw, raw_err, _), (_, both, both_err, _), \
        (_, document, _, _), (_, _, hung_err, _) = run_side_by_side(runner, [
            (arguments, faults, {"PORTAUDIO_STANDIN_TALK": "stderr"}),
            (arguments + ["--library-output", "raw"], faults,
             {"PORTAUDIO_STANDIN_TALK": "stderr"}),
            (arguments, faults, {"PORTAUDIO_STANDIN_TALK": "both", **host_error}),
            (arguments + ["--json"], faults, {"PORTAUDIO_STANDIN_TALK": "both", **host_error}),
            (["--report", "TestStreams", "--hang-limit", "1"], "Pa_CloseStream:hang60000:1",
             {"PORTAUDIO_STANDIN_TALK": "stderr"})])
    check("library output: stdout the same caught and raw", caught == raw,
          f"caught:\n{caught!r}\nraw:\n{raw!r}")
    check("library output: nothing of the library's on stdout", both == caught,
          f"got:\n{both!r}\nwanted:\n{caught!r}")
    check("library output: raw, the library's lines as they come",
          "stand-in: Pa_OpenStream was called" in raw_err.splitlines(), raw_err)
    lines = both_err.splitlines()
    heading = ("portaudio-diagnostics: Device[1] second, Pa_OpenStream: Unanticipated host error; "
               "ALSA error -2 (No such file or directory)")
    check("library output: the failing call's lines under its heading",
          heading in lines and lines[lines.index(heading) + 1:lines.index(heading) + 3] == [
              "    stand-in: Pa_OpenStream was called",
              "    stand-in on stdout: Pa_OpenStream"], both_err)
    # The stand-in's words match no known cause: the failed call's are told as not known, last.
    # (The stand-in's note at exit comes after them.)
    findings = lines[lines.index("portaudio-diagnostics: Findings:") + 1:][:1] \
        if "portaudio-diagnostics: Findings:" in lines else []
    check("library output: the failed call's words as a finding not known", findings == [
        "    not known; the library said. Devices: Device[1] second. Evidence: \"Pa_OpenStream: "
        "stand-in: Pa_OpenStream was called\", \"Pa_OpenStream: stand-in on stdout: "
        "Pa_OpenStream\", \"Pa_OpenStream: ALSA error -2 (No such file or directory)\"."], both_err)
    check("library output: the library's threads between calls",
          "portaudio-diagnostics: from the library's own thread" in lines and
          "    stand-in: callback was called" in lines, both_err)
    # A hung call's words are the ones that say why: told before the run is given up.
    lines = hung_err.splitlines()
    heading = "portaudio-diagnostics: Device[0] first, Pa_CloseStream"
    given_up = [i for i, line in enumerate(lines) if "the run is given up" in line]
    check("library output: a hung call's lines before giving up",
          heading in lines and lines[lines.index(heading) + 1] ==
          "    stand-in: Pa_CloseStream was called" and given_up and
          lines.index(heading) < given_up[0], hung_err)
    parsed = check_document("library output: --json", document, 1)
    if parsed is not None:
        streams = parsed["probes"][1]
        opens = [m for m in streams["library_messages"] if m["call"] == "Pa_OpenStream"]
        check("library output: --json, the open's lines with their device", [
            (m["device"], m["deviceName"], m["text"], m["count"]) for m in opens] == [
            (0, "first", "stand-in: Pa_OpenStream was called", 1),
            (0, "first", "stand-in on stdout: Pa_OpenStream", 1),
            (1, "second", "stand-in: Pa_OpenStream was called", 1),
            (1, "second", "stand-in on stdout: Pa_OpenStream", 1)], opens)
        check("library output: --json, the host error of the failed open", streams["host_error"] == [
            {"call": "Pa_OpenStream", "device": 1, "deviceName": "second",
             "answer": "Unanticipated host error", "hostApi": "ALSA", "code": -2,
             "text": "No such file or directory"}], streams["host_error"])
        check("library output: --json, the findings", [
            (f["cause"], f["devices"]) for f in parsed["findings"]] == [
            ("not known; the library said", ["Device[1] second"])], parsed["findings"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--standin", required=True)
    args = parser.parse_args()
    runner = Runner(args.program, args.standin)
    status_cases(runner, STATUS_CASES)
    cases, api_info_start = library_cases(args.standin)
    status_cases(runner, cases)
    # Without the stand-in first on the library path, only --library can have brought it.
    standin_first = runner.env.pop("LD_LIBRARY_PATH")
    _, out, _ = runner.run(cases[1][1])
    runner.env["LD_LIBRARY_PATH"] = standin_first
    check("a library under another name answers", out.startswith(text(VERSION + api_info_start)),
          out)
    json_cases(runner, STATUS_CASES + cases)
    json_usage_errors(runner)
    json_documents(runner)
    json_interrupt(runner)
    crash_keeps_the_lines_before_and_after(runner)
    odd_arithmetic_on_a_thread_that_blocks_signals(runner)
    interrupt_cases(runner)
    library_output(runner)
    if failures:
        print(f"{len(failures)} failed: {failures}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
