#!/usr/bin/python3
"""Runs Orca with its debug file written line by line, so that a test reading
the file sees each "SPEECH OUTPUT" line when Orca speaks it, not when Orca's
8 KiB buffer happens to fill.

    orca_linebuffered.py DEBUG_FILE ORCA_ARGS...   (--debug-file DEBUG_FILE is added)
"""
import builtins
import os
import runpy
import sys

debug_file = os.path.abspath(sys.argv[1])
real_open = builtins.open


def open_line_buffered(file, mode="r", *args, **kwargs):
    if isinstance(file, str) and os.path.abspath(file) == debug_file and "w" in mode:
        kwargs["buffering"] = 1
    return real_open(file, mode, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv = ["orca", "--debug-file", debug_file] + sys.argv[2:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
