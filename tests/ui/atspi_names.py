"""Reads the running tool's window over AT-SPI, as a screen reader does, and
checks that every control a person can reach has a name, and that every edit
is labelled by the caption beside it and named by it. Then presses Configure
and checks that its caption is heard as it changes, back to where it began.

    atspi_names.py APPLICATION_NAME
"""
import sys
import time

import pyatspi
from gi.repository import GLib

CONTROLS = {"text", "combo box", "check box", "push button", "spin button"}


def window_of(app_name, seconds):
    """The tool's window once its controls are there, or None."""
    end = time.time() + seconds
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app_name not in (app.name or ""):
                continue
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window is not None and window.childCount > 40:
                    return window
        time.sleep(0.5)
    return None


def usable(control):
    states = control.getState()
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SHOWING)


def configure_captions(button, seconds):
    """Presses the button through its action and returns its names as the
    tool announces them, repeats dropped, until the first comes back or
    `seconds` pass. Each name is read back at its change, as screen readers
    do: some Qt versions announce the change without the name."""
    heard = [button.name]
    pressed = False

    def on_name_change(event):
        nonlocal pressed
        # Qt announces changes only once it knows that someone listens; any
        # change it announces (the clock's, every second) says it does.
        if not pressed:
            pressed = True
            button.queryAction().doAction(0)
        elif event.source == button and event.source.name != heard[-1]:
            heard.append(event.source.name)
            if heard[-1] == heard[0]:
                pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    GLib.timeout_add_seconds(seconds, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return heard


def main():
    window = window_of(sys.argv[1], 30)
    if window is None:
        print("the window did not appear on the AT-SPI bus")
        return 1
    controls = [window.getChildAtIndex(i) for i in range(window.childCount)]
    buttons = [c for c in controls if c is not None and c.getRoleName() == "push button"]
    # The form is read once the demo's logger is in, which turns Configure on.
    end = time.time() + 15
    while buttons and not usable(buttons[0]) and time.time() < end:
        time.sleep(0.1)
    if not buttons or not usable(buttons[0]):
        print("Configure did not come on")
        return 1
    faults = []
    edits = 0
    for control in controls:
        if control is None or control.getRoleName() not in CONTROLS or not usable(control):
            continue
        role, name = control.getRoleName(), control.name
        if not name:
            faults.append(f"a {role} without a name")
        if role != "text":
            continue
        edits += 1
        labels = [r.getTarget(0) for r in control.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        if not labels:
            faults.append(f"edit {name!r} has no label")
        elif labels[0].name.rstrip(":") != name:
            faults.append(f"edit {name!r} is labelled {labels[0].name!r}")
    if edits < 10:
        faults.append(f"only {edits} edits found")
    heard = configure_captions(buttons[0], 20)
    print("Configure heard as: " + " | ".join(heard))
    if len(set(heard)) < 2:
        faults.append("no change of Configure's caption was heard")
    elif heard[-1] != heard[0]:
        faults.append(f"Configure was left at {heard[-1]!r}")
    for fault in faults:
        print(fault)
    print(f"{edits} edits checked, {len(faults)} faults")
    return 1 if faults else 0


sys.exit(main())
