#!/usr/bin/python3
"""Prints xdotool's key arguments again with each key name turned into its
key code, one argument a line:

    keycodes.py key --delay 100 F5 ctrl+q      ->  key, --delay, 100, 071, 037+024

xdotool types a key name on whichever level of its key it finds the name on,
and holds the modifiers it takes that level to need. Where the keyboard's
map lists a modifier for the first level as well (Debian's xkb-data 2.48
gives the function keys' type "CTRL+ALT" a "map[Alt]= Level1"), xdotool 3
holds Alt for F5, and the window gets Alt+F5. A key code is typed as it is,
with no modifier but those named. Each name must be on its key's first
level, where a key code without modifiers types it; xdotool's short names
for the modifiers (ctrl, alt, shift, super, meta) are taken as it takes them.
A code is written with three digits at least, as no key name is.
"""
import ctypes
import sys

SHORT_NAMES = {"alt": "Alt_L", "ctrl": "Control_L", "control": "Control_L", "meta": "Meta_L",
               "super": "Super_L", "shift": "Shift_L"}
COMMANDS = {"key", "keydown", "keyup"}
OPTIONS_WITH_VALUE = {"--delay", "--window", "--repeat", "--repeat-delay"}


def fail(message):
    print("keycodes.py: " + message, file=sys.stderr)
    sys.exit(1)


def main(args):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
    x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the display")

    def code_of(name):
        name = SHORT_NAMES.get(name.lower(), name)
        keysym = x11.XStringToKeysym(name.encode())
        if keysym == 0:
            fail("no key is named %r" % name)
        code = x11.XKeysymToKeycode(display, keysym)
        if code == 0:
            fail("no key of this keyboard types %r" % name)
        if x11.XkbKeycodeToKeysym(display, code, 0, 0) != keysym:
            fail("%r is not on the first level of key %d" % (name, code))
        # With leading zeros: xdotool takes an argument for a key name
        # first, and "9" (Escape's code) names the digit.
        return "%03d" % code

    out = []
    value_next = False
    for arg in args:
        if value_next or arg in COMMANDS or arg.startswith("-"):
            out.append(arg)
            value_next = arg in OPTIONS_WITH_VALUE
            continue
        out.append("+".join(code_of(name) for name in arg.split("+")))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1:])
