#!/usr/bin/env python3
"""The window as a screen reader meets it, through AT-SPI, and natively on Wayland.

- On X (Xvfb with openbox): the text box and every control of the loopback dialog (opened with
  Ctrl+L) have a name (a drop-down list: its label) and a description.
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


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == APP_NAME:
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
        return application()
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
    run_on_wayland(s, program, workdir)


if __name__ == "__main__":
    run_test("Reads the window through AT-SPI, on X and on Wayland.", lambda parser: None, run)
