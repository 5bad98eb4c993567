#!/usr/bin/python3
"""Reads the tester's accessibility tree over AT-SPI and drives it, the way a
screen reader does.

    atspi_probe.py tree                      every object: role, name, description, interfaces
    atspi_probe.py window STATUS             checks the main window's roles and names, and
                                             that the status bar's text reads STATUS
    atspi_probe.py focused                   "role|name" of the focused object
    atspi_probe.py press NAME                the "Press" action of the button NAME; prints
                                             "returned" once the call is back
    atspi_probe.py box ROLE                  waits for a box (dialog, alert) and prints
                                             "role|title|text" with the text of its labels
    atspi_probe.py combos                    "label|name|value" of each list in Setup

Exits 1 with a message on stderr when something is not as expected.
"""
import sys
import time

import pyatspi

APP = "skarvel"
WAIT = 30  # seconds; a busy machine gets all of them


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def application():
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP:
                return app
        time.sleep(0.2)
    fail("no application named %s on the accessibility bus" % APP)


def walk(obj, depth=0):
    yield obj, depth
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def role(obj):
    return obj.getRoleName()


def interfaces(obj):
    return sorted(pyatspi.listInterfaces(obj))


def showing(obj):
    return obj.getState().contains(pyatspi.STATE_SHOWING)


def find(predicate, root=None):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for obj, _ in walk(root or application()):
            try:
                if predicate(obj):
                    return obj
            except Exception:
                pass
        time.sleep(0.2)
    return None


def text_of(obj):
    if "Text" in interfaces(obj):
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    return obj.name


def cmd_tree():
    for obj, depth in walk(application()):
        print("%s%s|%s|%s|%s" % ("  " * depth, role(obj), obj.name, obj.description,
                                 ",".join(interfaces(obj))))


def cmd_window(status):
    app = application()
    frame = find(lambda o: role(o) == "frame" and o.name == "Skarvel2 Tester V1", app)
    if frame is None:
        fail("no frame named Skarvel2 Tester V1")
    problems = []
    for wanted_role in ("tool bar", "separator", "status bar"):
        if find(lambda o: role(o) == wanted_role, frame) is None:
            problems.append("no %s" % wanted_role)
    buttons = [o for o, _ in walk(frame) if role(o) == "push button"]
    names = [b.name for b in buttons]
    for name in ("16F84", "ICSP", "16F876", "16F873", "5 V an", "5 V aus", "12 V an", "12 V aus",
                 "Verbindung herstellen", "Setup", "Über Skarvel2 Tester", "Ende"):
        if name not in names:
            problems.append("no push button named %r (there are %r)" % (name, names))
    for button in buttons:
        if button.name in ("Verbindung herstellen", "Setup", "Über Skarvel2 Tester", "Ende"):
            if not button.description.startswith("Taste "):
                problems.append("%s: description %r names no key" % (button.name, button.description))
    bar = find(lambda o: role(o) == "status bar", frame)
    if bar is not None:
        panels = [o for o, _ in walk(bar) if o is not bar]
        news = [p for p in panels if role(p) == "notification"]
        if len(news) != 1:
            problems.append("the status bar holds %r, expected one notification"
                            % [(role(p), p.name) for p in panels])
        elif "Text" not in interfaces(news[0]):
            problems.append("the status panel has no Text interface: %r" % interfaces(news[0]))
        elif text_of(news[0]) != status:
            problems.append("the status panel's text is %r, expected %r" % (text_of(news[0]), status))
    if problems:
        fail("; ".join(problems))
    print("window ok")


def cmd_focused():
    app = application()
    obj = find(lambda o: o.getState().contains(pyatspi.STATE_FOCUSED), app)
    if obj is None:
        fail("nothing has the focus")
    print("%s|%s" % (role(obj), obj.name))


def cmd_press(name):
    button = find(lambda o: role(o) == "push button" and o.name == name and showing(o))
    if button is None:
        fail("no push button named %r" % name)
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            # Blocks until the application answers; one that waits for a
            # modal dialog to close runs into the bus's time-out and raises.
            try:
                action.doAction(i)
            except Exception as error:
                fail("Press on %r did not return: %s" % (name, error))
            print("returned")
            return
    fail("%r has no Press action: %r" % (name, [action.getName(i) for i in range(action.nActions)]))


def cmd_box(wanted_role):
    app = application()
    box = find(lambda o: role(o) == wanted_role and showing(o), app)
    if box is None:
        fail("no %s is showing" % wanted_role)
    labels = [text_of(o) for o, _ in walk(box) if role(o) == "label" and text_of(o)]
    print("%s|%s|%s" % (role(box), box.name, " / ".join(labels)))


def cmd_combos():
    app = application()
    dialog = find(lambda o: role(o) == "dialog" and o.name == "Setup" and showing(o), app)
    if dialog is None:
        fail("no Setup dialog")
    for obj, _ in walk(dialog):
        if role(obj) != "combo box":
            continue
        labels = [t.name for r in obj.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for t in (r.getTarget(i) for i in range(r.getNTargets()))]
        value = ""
        if "Value" in interfaces(obj):
            value = str(obj.queryValue().currentValue)
        print("%s|%s|%s|%s" % (",".join(labels), obj.name, value, ",".join(interfaces(obj))))


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    command, args = argv[1], argv[2:]
    commands = {"tree": cmd_tree, "window": cmd_window, "focused": cmd_focused,
                "press": cmd_press, "box": cmd_box, "combos": cmd_combos}
    if command not in commands:
        fail("unknown command %r" % command)
    commands[command](*args)


if __name__ == "__main__":
    main(sys.argv)
