#!/usr/bin/env python3
"""The window as a screen reader meets it, through AT-SPI, and natively on Wayland.

- On X (Xvfb with openbox): the text box and every control of the loopback dialog (opened with
  Ctrl+L) have a name (a drop-down list: its label) and a description.
- On X with the stand-in library of tests/standin failing Pa_OpenStream with a host error and
  talking on stderr: after TestStreams, pressed through AT-SPI, the Library Messages view (Ctrl+M)
  holds the failing call's heading and its lines, read through AT-SPI; the text box none of them.
- On Wayland (weston's headless backend, Qt's wayland platform): the window shows, TestVersion is
  pressed through its accessible action and the text box's text read through AT-SPI, since a
  headless compositor takes no injected input.

Runs inside its own D-Bus session (dbus-run-session), where the AT-SPI bus starts on demand.
Debian packages: at-spi2-core python3-pyatspi dbus weston qt6-wayland xvfb openbox xdotool."""

import os

import pyatspi

from desk import Failure, install, log, poll_until, program_environment, run_test

APP_NAME = "portaudio-diagnostics"
VERSION_HEADING = "*** Test of Pa_GetVersion and Pa_GetVersionText ***"
DIALOG_CONTROLS = {"No dither (paDitherOff)", "No clipping (paClipOff)",
                   "Record what the output plays (its monitor)", "Test progress",
                   "Loopback plot", "Start", "Run Matrix", "Check Promises", "Promises",
                   "Save Recording\u2026", "Close", "Matrix", "Pictures", "Routing grid",
                   "Spectrum plot"}
# On Linux a drop-down list's name is its current entry; a screen reader names it by its label.
DIALOG_LISTS = {"Output:", "Input:", "Format:", "Sample rate:", "Frames per buffer:",
                "Channels:", "Latency:", "Mode:", "Show input channel:"}


def application(pid=None):
    """The program's node on the bus; with a pid, that process's (an earlier one may linger)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == APP_NAME and pid in (None, app.get_process_id()):
            return app
    return None


def descendants(node):
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(root, predicate):
    return next((node for node in descendants(root) if predicate(node)), None)


def text_box(app):
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_TEXT and n.name == "Results")


def check_text_box(s, app):
    box = poll_until("the text box in the accessibility tree", 30, lambda: text_box(app))
    s.check(bool(box.description), "the text box has no accessible description")
    return box


def check_dialog(s, app):
    dialog = poll_until("the loopback dialog in the accessibility tree", 30, lambda: find(
        app, lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Loopback Test"))
    named = {node.name: node for node in descendants(dialog) if node.name}
    missing = DIALOG_CONTROLS - set(named)
    s.check(not missing, f"controls of the dialog without their names: {sorted(missing)}")
    for name in DIALOG_CONTROLS & set(named):
        s.check(bool(named[name].description), f"{name!r} has no accessible description")
    lists = {label_of(node): node for node in descendants(dialog)
             if node.getRole() == pyatspi.ROLE_COMBO_BOX}
    missing = DIALOG_LISTS - set(lists)
    s.check(not missing, f"drop-down lists without their labels: {sorted(missing)}")
    for label in DIALOG_LISTS & set(lists):
        s.check(bool(lists[label].description), f"the list {label!r} has no description")
    log("dialog controls: " + ", ".join(sorted(named)))
    log("dialog lists: " + ", ".join(sorted(str(label) for label in lists)))


def label_of(node):
    """The name of what labels a node, or None."""
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
            return relation.getTarget(0).name
    return None


def with_app(s, argv, env, what):
    """Starts the program; it and its node on the accessibility bus."""
    app = s.app = s.spawn(what, argv, env=env)

    def registered():
        if app.poll() is not None:
            raise Failure(f"{what} ended with status {app.returncode}")
        return application(app.pid)
    return app, poll_until(f"{what} on the accessibility bus", 60, registered)


def run_on_x(s, program, workdir):
    s.start_x()
    env = program_environment(s, workdir, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **QUIET_AUDIO)
    app, accessible = with_app(s, [program], env, "program-x")
    window = s.main_window(app)
    check_text_box(s, accessible)
    s.keys("ctrl+l")
    s.dialog(app, window, "the loopback dialog")
    check_dialog(s, accessible)
    s.stop(app)


def press(accessible, name):
    button = poll_until(f"the {name} button", 30, lambda: find(
        accessible, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name))
    action = button.queryAction()
    log(f"pressing {name} through AT-SPI")
    action.doAction(next(i for i in range(action.nActions)
                         if action.getName(i) in ("Press", "press")))


def text_of(box):
    text = box.queryText()
    return text.getText(0, text.characterCount).split("\n")


# The stand-in's first Pa_OpenStream answers paUnanticipatedHostError with ALSA's error; every
# function says on stderr that it was called.
FAILING_OPEN = {"PORTAUDIO_STANDIN_FAULTS": "Pa_OpenStream:error-9999",
                "PORTAUDIO_STANDIN_TALK": "stderr",
                "PORTAUDIO_STANDIN_HOST_ERROR": "-2:No such file or directory"}
FAILED_OPEN_HEADING = ("Pa_OpenStream: Unanticipated host error; ALSA error -2 "
                       "(No such file or directory)")


def run_messages_on_x(s, program, workdir, build_dir):
    standin = os.path.join(build_dir, "tests", "standin", "lib")
    env = program_environment(s, workdir, LD_LIBRARY_PATH=standin,
                              QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **FAILING_OPEN)
    app, accessible = with_app(s, [program], env, "program-messages")
    s.main_window(app)
    box = check_text_box(s, accessible)
    press(accessible, "TestStreams")
    memo = poll_until("TestStreams to end", 30, lambda: (
        lambda lines: lines if lines[-1] == "*** Test executed ***" else None)(text_of(box)))
    s.keys("ctrl+m")
    dialog = poll_until("the Library Messages dialog in the accessibility tree", 30, lambda: find(
        accessible, lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Library Messages"))
    view = find(dialog, lambda n: n.name == "Library messages" and
                n.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE,
                                pyatspi.ROLE_TREE_TABLE))
    if view is None:
        raise Failure("the Library Messages dialog has no list named 'Library messages'")
    s.check(bool(view.description), "the messages list has no accessible description")
    rows = [view.getChildAtIndex(i).name for i in range(view.childCount)]
    log("Library Messages:\n" + "\n".join(rows))
    heading = next((i for i, row in enumerate(rows) if row.endswith(FAILED_OPEN_HEADING)), None)
    s.check(heading is not None and rows[heading].startswith("Device[0] "),
            "no heading of the failed Pa_OpenStream among the view's rows")
    if heading is not None:
        s.check(rows[heading + 1:heading + 2] == ["    stand-in: Pa_OpenStream was called"],
                f"the failed call's line is not under its heading: {rows[heading:heading + 3]}")
    s.check("Findings:" in rows, "the view has no findings")
    s.check(not any("stand-in:" in line or FAILED_OPEN_HEADING in line for line in memo),
            "the text box holds the library's lines")
    s.stop(app)


def run_on_wayland(s, program, workdir):
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    socket = "wayland-padiag"
    compositor_env = dict(s.env, XDG_RUNTIME_DIR=runtime)
    compositor_env.pop("DISPLAY", None)
    s.spawn("weston", ["weston", "--backend=headless-backend.so", f"--socket={socket}",
                       "--idle-time=0"], env=compositor_env)
    poll_until("weston's socket", 30,
               lambda: True if os.path.exists(os.path.join(runtime, socket)) else None)
    env = program_environment(s, workdir, WAYLAND_DISPLAY=socket,
                              QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **QUIET_AUDIO)
    env["QT_QPA_PLATFORM"] = "wayland"
    env.pop("DISPLAY", None)
    app, accessible = with_app(s, [program], env, "program-wayland")
    box = check_text_box(s, accessible)
    button = poll_until("the TestVersion button", 30, lambda: find(
        accessible, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "TestVersion"))
    action = button.queryAction()
    press = next(i for i in range(action.nActions) if action.getName(i) in ("Press", "press"))
    log("pressing TestVersion through AT-SPI on Wayland")
    action.doAction(press)

    def shown():
        text = box.queryText()
        lines = text.getText(0, text.characterCount).split("\n")
        return lines if lines[0] == VERSION_HEADING and len(lines) >= 3 else None
    lines = poll_until("TestVersion's lines in the text box", 30, shown)
    log("\n".join(lines))
    s.check(lines[1].startswith("Pa_GetVersion:     ") and
            lines[2].startswith("Pa_GetVersionText: PortAudio"), f"TestVersion showed {lines}")
    s.stop(app)


# No audio server is needed here; none that happens to run may see this program.
QUIET_AUDIO = {"JACK_DEFAULT_SERVER": "padiag-accessibility-has-no-jack", "JACK_NO_START_SERVER": "1"}


def run(s, args, workdir):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Failure("no D-Bus session: run this under dbus-run-session")
    program = install(s, args, workdir)
    run_on_x(s, program, workdir)
    run_messages_on_x(s, program, workdir, args.build_dir)
    run_on_wayland(s, program, workdir)


if __name__ == "__main__":
    run_test("Reads the window through AT-SPI, on X and on Wayland.", lambda parser: None, run)
