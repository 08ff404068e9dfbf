"""Reads the running tool's window over AT-SPI, as a screen reader does, and
checks that every control a person can reach has a name, and that every edit
is labelled by the caption beside it and named by it.

    atspi_names.py APPLICATION_NAME
"""
import sys
import time

import pyatspi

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


def main():
    window = window_of(sys.argv[1], 30)
    if window is None:
        print("the window did not appear on the AT-SPI bus")
        return 1
    faults = []
    edits = 0
    for i in range(window.childCount):
        control = window.getChildAtIndex(i)
        if control is None or control.getRoleName() not in CONTROLS:
            continue
        states = control.getState()
        if not (states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SHOWING)):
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
    for fault in faults:
        print(fault)
    print(f"{edits} edits checked, {len(faults)} faults")
    return 1 if faults else 0


sys.exit(main())
