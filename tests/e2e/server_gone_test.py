#!/usr/bin/env python3
"""A sound server that goes away while the report mode runs, as a session logging out or a
server crash does: the bed's PulseAudio server, and a JACK server, killed during TestStreams,
the loopback, its matrix and the scan. Every run must end within its --hang-limit and a margin,
with status 1 (the library answered with errors; a matrix or scan says where it stopped), 3 (the
library aborted or crashed in a call, as PortAudio's JACK code asserts when its server is gone:
named on stderr) or 4 (a call did not return: named on stderr), its lines up to then on stdout;
with --json the document says the same and validates.

Debian packages: pulseaudio libasound2-plugins jackd2 python3-jsonschema."""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "json"))
import validate  # noqa: E402  (tests/json)

HANG_LIMIT = 5
# Past the limit: the watch's own step, the process's exit, a slow machine under sanitizers.
MARGIN = 25
SINK = "server_gone"
JACK_NAME = "padiag-server-gone"

failures = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
        if detail:
            print("     " + str(detail).replace("\n", "\n     "), flush=True)


def wait_for(what, seconds, probe):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if probe():
            return True
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come within {seconds} s")


class Pulse:
    def __init__(self, env):
        self.env = env
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             f"--load=module-null-sink sink_name={SINK}", "--load=module-native-protocol-unix"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the PulseAudio server", 20, lambda: self.pactl("info"))
        self.pactl("set-default-sink", SINK)
        self.pactl("set-default-source", f"{SINK}.monitor")

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def ready(self, _):
        # Killed once the program's stream is in the server, however slowly it got there.
        listed = [subprocess.run(["pactl", "list", "short", kind], env=self.env,
                                 capture_output=True, text=True).stdout.strip()
                  for kind in ("sink-inputs", "source-outputs")]
        return any(listed)

    def kill(self):
        self.server.send_signal(signal.SIGKILL)
        self.server.wait()


class Jack:
    def __init__(self, env):
        self.env = env
        self.server = subprocess.Popen(
            ["jackd", "--no-realtime", "-n", JACK_NAME, "-t", "5000", "-d", "dummy", "-r", "48000",
             "-p", "1024"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Clients are let in before the driver's ports exist; the program needs those.
        wait_for("the JACK server's ports", 20,
                 lambda: any(p.startswith("system:") for p in self.ports() or []))

    def ports(self):
        found = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True)
        return found.stdout.split() if found.returncode == 0 else None

    def ready(self, program):
        # Killed once the program's own ports exist: its stream is then in the server.
        ports = self.ports() or []
        return any(not p.startswith("system:") for p in ports)

    def kill(self):
        self.server.send_signal(signal.SIGKILL)
        self.server.wait()


def environment(runtime):
    env = dict(os.environ)
    env.pop("ALSA_CONFIG_PATH", None)
    env.pop("PULSE_SERVER", None)
    env["XDG_RUNTIME_DIR"] = runtime
    env["HOME"] = runtime
    env["JACK_DEFAULT_SERVER"] = JACK_NAME
    env["JACK_NO_START_SERVER"] = "1"
    env["LC_ALL"] = "C.UTF-8"
    # A library that aborts when its server goes is recovered from, abandoning its frames with
    # what they had allocated and the threads they would have joined: in a sanitizer build those
    # leaks are the design, and the sanitizer's own exit status would hide the fault's.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    env["TSAN_OPTIONS"] = env.get("TSAN_OPTIONS", "") + ":report_thread_leaks=0"
    return env


def run_case(program, schema, server_kind, args, kill_after, json_output):
    runtime = tempfile.mkdtemp(prefix="padiag-gone-")
    os.chmod(runtime, 0o700)
    env = environment(runtime)
    server = server_kind(env)
    argv = [program, *args, "--hang-limit", str(HANG_LIMIT)] + (["--json"] if json_output else [])
    name = f"{server_kind.__name__}: {' '.join(argv[1:])}"
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(argv, env=env, stdout=out, stderr=err)
        try:
            wait_for("the program's streams", 30,
                     lambda: time.monotonic() - started >= kill_after and server.ready(child))
        except RuntimeError as error:
            check(f"{name}: the server is killed mid-run", False, error)
        killed = time.monotonic() - started
        server.kill()
        try:
            status = child.wait(timeout=HANG_LIMIT + MARGIN + 60)
        except subprocess.TimeoutExpired:
            child.kill()
            status = child.wait()
        took = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        stdout = out.read().decode("utf-8", "replace")
        stderr = err.read().decode("utf-8", "replace")
    shutil.rmtree(runtime, ignore_errors=True)
    print(f"---- {name}: killed at {killed:.1f} s, ended at {took:.1f} s, status {status}",
          flush=True)
    print(stdout[-1500:] + ("\n[stderr]\n" + stderr[-800:] if stderr else ""), flush=True)
    # A sanitizer's reports whole: the tail alone shows only their count.
    reports = re.findall(r"^(?:==\d+==)?(?:WARNING|ERROR): \w+Sanitizer.*?^SUMMARY: .*?$", stderr,
                         re.MULTILINE | re.DOTALL)
    if reports:
        print("[sanitizer]\n" + "\n".join(reports), flush=True)
    check(f"{name}: ends within the limit after the server went", took - killed
          <= HANG_LIMIT + MARGIN, f"{took - killed:.1f} s after the kill")
    check(f"{name}: status 1, 3 or 4", status in (1, 3, 4), status)
    if status == 3:
        check(f"{name}: the fault is named", re.search(
            r"^portaudio-diagnostics: Pa_\w+: (abort|segmentation fault|bus error)", stderr,
            re.MULTILINE) is not None, stderr)
    if status == 4:
        check(f"{name}: the hung call is named", "has not returned for 5 s: the run is given up "
              "(--hang-limit)" in stderr, stderr)
    if json_output:
        try:
            document = json.loads(stdout)
        except json.JSONDecodeError as error:
            check(f"{name}: one JSON document", False, error)
            return None
        faults = validate.errors(schema, document)
        check(f"{name}: valid against the schema", not faults, "\n".join(faults))
        check(f"{name}: the document's status is the exit status", document.get("status") ==
              status, document.get("status"))
        check(f"{name}: a hang is in the document exactly when status 4",
              ("hung" in document) == (status == 4))
        lines = document.get("lines", [])
    else:
        lines = stdout.splitlines()
    return status, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--schema", required=True)
    args = parser.parse_args()
    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)

    result = run_case(args.program, schema, Pulse, ["--report", "TestStreams"], 2.5, False)
    if result:
        status, lines = result
        check("TestStreams on PulseAudio: its lines up to the kill stand",
              lines[:1] == ["*** Test of Pa_OpenStream and Pa_CloseStream ***"], lines[:3])
        if status == 1:
            check("TestStreams on PulseAudio: a device after the kill is not judged working",
                  any("Non working device" in l or "Pa_OpenStream:\t" in l and "success" not in l
                      for l in lines), lines)

    for loopback, kill_after in ((["--loopback", "pulse", "pulse", "--matrix"], 6.0),
                                 (["--loopback", "scan"], 2.0)):
        result = run_case(args.program, schema, Pulse, loopback, kill_after, True)
        if result and result[0] == 1 and loopback[-1] == "--matrix":
            check("the matrix: the settings left are not run once the library no longer answers",
                  any(line.startswith("Stopped:\t") for line in result[1]), result[1][-5:])

    for report in (["--host-api", "jack", "--loopback", "system", "system"],
                   ["--host-api", "jack", "--report", "TestStreams"]):
        run_case(args.program, schema, Jack, report, 0.5, report[2] == "--loopback")

    if failures:
        print(f"{len(failures)} failed:\n  " + "\n  ".join(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
