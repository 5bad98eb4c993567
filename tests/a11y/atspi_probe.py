#!/usr/bin/python3
"""Reads the tester's accessibility tree over AT-SPI and drives it, the way a
screen reader does.

    atspi_probe.py tree                      every object: role, name, description, interfaces
    atspi_probe.py window STATUS             checks the main window's roles and names, and
                                             that the status bar's text reads STATUS
    atspi_probe.py focused ROLE              "ROLE|name" of the focused object, its own role
                                             in place of ROLE where that is another
    atspi_probe.py press NAME                the "Press" action of the button NAME; prints
                                             "returned" once the call is back
    atspi_probe.py box ROLE                  waits for a box (DIALOG, ALERT) and prints
                                             "ROLE|title|text" with the text of its labels
    atspi_probe.py combos                    "label|name|value|interfaces" of each list in
                                             Setup, the value as the selected entry
    atspi_probe.py rolename ROLE             the role's name as a screen reader speaks it
    atspi_probe.py events FILE               appends each event the tester sends, one a line,
                                             to FILE until it is stopped: time, type, its
                                             object as ROLE|name, detail1, detail2 and data

A ROLE is AT-SPI's role enum without its prefix (PUSH_BUTTON for
ATSPI_ROLE_PUSH_BUTTON), compared by value: what a role is called changes
between AT-SPI releases (2.56 calls it "button" and names the enum
ATSPI_ROLE_BUTTON, keeping PUSH_BUTTON as another name), its value does not.

Exits 1 with a message on stderr when something is not as expected.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

import pyatspi  # noqa: E402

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


def role_enum(name):
    try:
        return int(getattr(Atspi.Role, name))
    except AttributeError:
        fail("AT-SPI has no role %r" % name)


def is_role(obj, name):
    return int(obj.getRole()) == role_enum(name)


def role(obj):
    """The object's role by the enum's first name on this release, for
    messages and the tree."""
    return Atspi.Role(obj.getRole()).value_name[len("ATSPI_ROLE_"):]


def qt_version(app):
    """The tester's Qt version as its bridge reports it, e.g. (6, 8)."""
    version = app.get_toolkit_version() if hasattr(app, "get_toolkit_version") else app.toolkitVersion
    try:
        return tuple(int(part) for part in version.split(".")[:2])
    except ValueError:
        fail("the tester reports the toolkit version %r" % version)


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
    frame = find(lambda o: is_role(o, "FRAME") and o.name == "Skarvel2 Tester V1", app)
    if frame is None:
        fail("no frame named Skarvel2 Tester V1")
    problems = []
    for wanted_role in ("TOOL_BAR", "SEPARATOR", "STATUS_BAR"):
        if find(lambda o: is_role(o, wanted_role), frame) is None:
            problems.append("no %s" % wanted_role)
    buttons = [o for o, _ in walk(frame) if is_role(o, "PUSH_BUTTON")]
    names = [b.name for b in buttons]
    for name in ("16F84", "ICSP", "16F876", "16F873", "5 V an", "5 V aus", "12 V an", "12 V aus",
                 "Verbindung herstellen", "Setup", "Über Skarvel2 Tester", "Ende"):
        if name not in names:
            problems.append("no PUSH_BUTTON named %r (there are %r)" % (name, names))
    for button in buttons:
        if button.name in ("Verbindung herstellen", "Setup", "Über Skarvel2 Tester", "Ende"):
            if not button.description.startswith("Taste "):
                problems.append("%s: description %r names no key" % (button.name, button.description))
    bar = find(lambda o: is_role(o, "STATUS_BAR"), frame)
    if bar is not None:
        # Two panels: the first is never written, the second carries the
        # news. Qt 6.8 announces the news, and both panels are labels;
        # before it, the news panel is a notification that shows itself.
        panels = [o for o, _ in walk(bar)
                  if o is not bar and (is_role(o, "LABEL") or is_role(o, "NOTIFICATION"))]
        news_role = "LABEL" if qt_version(app) >= (6, 8) else "NOTIFICATION"
        news = panels[1:] if len(panels) == 2 and is_role(panels[1], news_role) else []
        if len(news) != 1 or not is_role(panels[0], "LABEL"):
            problems.append("the status bar holds %r, expected a LABEL and a %s (Qt %d.%d)"
                            % (([(role(p), p.name) for p in panels], news_role) + qt_version(app)))
        elif "Text" not in interfaces(news[0]):
            problems.append("the status panel has no Text interface: %r" % interfaces(news[0]))
        elif text_of(news[0]) != status:
            problems.append("the status panel's text is %r, expected %r" % (text_of(news[0]), status))
    if problems:
        fail("; ".join(problems))
    print("window ok")


def cmd_focused(expected_role):
    role_enum(expected_role)
    app = application()
    obj = find(lambda o: o.getState().contains(pyatspi.STATE_FOCUSED), app)
    if obj is None:
        fail("nothing has the focus")
    print("%s|%s" % (expected_role if is_role(obj, expected_role) else role(obj), obj.name))


def cmd_press(name):
    button = find(lambda o: is_role(o, "PUSH_BUTTON") and o.name == name and showing(o))
    if button is None:
        fail("no PUSH_BUTTON named %r" % name)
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
    role_enum(wanted_role)
    app = application()
    box = find(lambda o: is_role(o, wanted_role) and showing(o), app)
    if box is None:
        fail("no %s is showing" % wanted_role)
    labels = [text_of(o) for o, _ in walk(box) if is_role(o, "LABEL") and text_of(o)]
    print("%s|%s|%s" % (wanted_role, box.name, " / ".join(labels)))


def cmd_combos():
    app = application()
    dialog = find(lambda o: is_role(o, "DIALOG") and o.name == "Setup" and showing(o), app)
    if dialog is None:
        fail("no Setup dialog")
    for obj, _ in walk(dialog):
        if not is_role(obj, "COMBO_BOX"):
            continue
        labels = [t.name for r in obj.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for t in (r.getTarget(i) for i in range(r.getNTargets()))]
        # Where the list says which entry is selected, that entry is its value.
        value = ""
        if "Selection" in interfaces(obj):
            selection = obj.querySelection()
            value = ",".join(selection.getSelectedChild(i).name
                             for i in range(selection.nSelectedChildren))
        print("%s|%s|%s|%s" % (",".join(labels), obj.name, value, ",".join(interfaces(obj))))


def cmd_rolename(name):
    """What a screen reader speaks for the role: the localized name AT-SPI
    gives the enum (2.50 and later name the enum themselves); an older AT-SPI
    asks the application, so it is read from one of the tester's objects of
    that role, and where the tester has none now, it is AT-SPI's own name."""
    wanted = role_enum(name)
    if hasattr(Atspi, "role_get_localized_name"):
        print(Atspi.role_get_localized_name(wanted))
        return
    for obj, _ in walk(application()):
        if is_role(obj, name):
            print(obj.getLocalizedRoleName())
            return
    print(Atspi.role_get_name(wanted))


def described(obj):
    try:
        return "%s|%s" % (role(obj), obj.get_name())
    except Exception as error:
        return "?(%s)" % error


def cmd_events(path):
    """What a screen reader is told, as it is told: every object:, window:
    and focus: event of the tester, whatever the screen reader makes of it."""
    out = open(path, "a", buffering=1)
    began = time.monotonic()

    def heard(event):
        try:
            app = event.source.get_application()
            if app is None or app.get_name() != APP:
                return
        except Exception:
            return
        data = event.any_data
        if isinstance(data, Atspi.Accessible):
            data = described(data)
        out.write("%8.3f %s %s %s %s %r\n" % (time.monotonic() - began, event.type,
                                              described(event.source), event.detail1,
                                              event.detail2, data))

    listener = Atspi.EventListener.new(heard)
    for kind in ("object:", "window:", "focus:"):
        listener.register(kind)
    out.write("listening\n")
    Atspi.event_main()


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    command, args = argv[1], argv[2:]
    commands = {"tree": cmd_tree, "window": cmd_window, "focused": cmd_focused,
                "press": cmd_press, "box": cmd_box, "combos": cmd_combos,
                "rolename": cmd_rolename, "events": cmd_events}
    if command not in commands:
        fail("unknown command %r" % command)
    commands[command](*args)


if __name__ == "__main__":
    main(sys.argv)
