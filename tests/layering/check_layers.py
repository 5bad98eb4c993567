#!/usr/bin/python3
"""The layers of the source tree, checked from what the code includes and
what CMake links:

  link/             plain C++: no Qt, nothing of platform/ or app/
  platform/common/  the standard library only: no operating system header,
                    no Qt, nothing of the project outside it, and it links
                    nothing
  platform/posix/   no Qt, nothing of platform/qt/, platform/win32/ or app/
  platform/win32/   no Qt, nothing of platform/qt/, platform/posix/ or app/
  platform/qt/x11/  the only folder that includes or links xcb
  tools/            no widgets: no Qt Widgets, nothing of platform/qt/widgets/
                    or app/
  app/              no errno and no file descriptor: what the window shows
                    comes from the layers below it

    check_layers.py SOURCE_DIR QT_WIDGETS_INCLUDE_DIR
        prints "file:line: rule: what" for each break and exits 1; exits 0
        with "layers: N files, no break" when there is none
    check_layers.py --planted SOURCE_DIR QT_WIDGETS_INCLUDE_DIR
        plants one break of each rule in a scratch copy of the tree and fails
        unless the check names each at its file and line
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".cpp", ".h", ".c")
PRODUCT = ("link", "platform", "app", "tools", "bench")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A header of the standard library as C++ names them: <string>, <cstdint>,
# <string_view>. Anything with a dot or a folder (<unistd.h>, <windows.h>,
# <sys/stat.h>) or a capital (<QString>) is not.
STD_HEADER = re.compile(r"^[a-z_]+$")
# A Qt header: <QFoo>, <QtCore/...>, <QtWidgets>, "qglobal.h" and friends.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*(/.*)?|q\w+\.h)$")
X_HEADER = re.compile(r"^xcb/")
# What a file descriptor or errno looks like in C++ source.
FD_USES = [
    (re.compile(r"\berrno\b"), "errno"),
    (re.compile(r"\bstrerror(_r)?\s*\("), "strerror (errno's text)"),
    (re.compile(r"::(open|close|read|write|pread|pwrite|dup2?|fsync|ioctl|fcntl|poll)\s*\("),
     "a call on a file descriptor"),
    (re.compile(r"\bfileno\s*\("), "fileno"),
    (re.compile(r"\b(int|UniqueFd)\s+\w*[fF]d\b"), "a file descriptor variable"),
]
FD_HEADERS = re.compile(r"^(cerrno|errno\.h|unistd\.h|fcntl\.h|poll\.h|termios\.h|sys/.*|uniquefd\.h)$")

TARGET_LINK = re.compile(r"target_link_libraries\s*\(", re.S)


def source_files(root, folder):
    base = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def cmake_files(root, folder):
    base = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames.sort()
        if "CMakeLists.txt" in filenames:
            yield os.path.join(dirpath, "CMakeLists.txt")


def folder_of(root, path):
    return os.path.relpath(path, root).replace(os.sep, "/")


def header_homes(root):
    """Each header of the product by its bare name (the code includes them
    so), with the folders it lies in: the systems' layers have headers of
    the same names (serialport.h in platform/posix/ and platform/win32/)."""
    homes = {}
    for folder in PRODUCT:
        for path in source_files(root, folder):
            if path.endswith(".h"):
                homes.setdefault(os.path.basename(path), set()).add(os.path.dirname(folder_of(root, path)))
    return homes


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2)


def code_lines(path):
    """The lines with their comments and string literals blanked, so that a
    comment may speak of errno."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return enumerate(text.split("\n"), 1)


def link_items(path):
    """(line, item) for each library that a target_link_libraries call in
    the CMakeLists.txt at path names."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for m in TARGET_LINK.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = text[m.end():i - 1]
        line = text.count("\n", 0, m.end()) + 1
        words = re.sub(r"#[^\n]*", "", body).split()
        for item in words[1:]:
            if item not in ("PUBLIC", "PRIVATE", "INTERFACE"):
                yield line + body.count("\n", 0, body.find(item)), item


def check(root, widgets_dir):
    homes = header_homes(root)
    widgets_headers = set(os.listdir(widgets_dir)) if os.path.isdir(widgets_dir) else None
    if widgets_headers is None:
        print("FAIL: no Qt Widgets headers in %s" % widgets_dir, file=sys.stderr)
        sys.exit(2)
    breaks = []
    files = 0

    def broke(path, line, rule, what):
        breaks.append("%s:%d: %s: %s" % (folder_of(root, path), line, rule, what))

    def home_of(path, header):
        """The folders a quoted include of header in the file at path may
        reach: its own folder when the header lies there (the compiler looks
        there first), else every folder of the product that has one."""
        name = os.path.basename(header)
        own = os.path.dirname(folder_of(root, path))
        if own in homes.get(name, ()):
            return [own]
        return sorted(homes.get(name, ()))

    def above(folders, kinds=None):
        """The first of the folders that lies in one of kinds (any folder,
        without kinds), as "folder/"."""
        for folder in folders:
            if kinds is None or any(folder == k or folder.startswith(k + "/") for k in kinds):
                return "%s/" % folder
        return None

    def is_widgets(header):
        return header.startswith("QtWidgets") or header in widgets_headers

    # What each folder's code includes.
    def system_layer(other):
        return lambda path, kind, h: (
            (kind == "<" and QT_HEADER.match(h) and "Qt")
            or (kind == '"' and above(home_of(path, h), ("app", "tools", "bench", "platform/qt", other))))

    rules = [
        ("link", "link/ is plain C++",
         lambda path, kind, h: (kind == "<" and QT_HEADER.match(h) and "Qt")
         or (kind == '"' and above([f for f in home_of(path, h) if not f.startswith("link")]))),
        ("platform/common", "platform/common/ is plain C++ on the standard library",
         lambda path, kind, h: (kind == "<" and not STD_HEADER.match(h)
                                and ("Qt" if QT_HEADER.match(h) else "not the standard library"))
         or (kind == '"' and above([f for f in home_of(path, h) if f != "platform/common"]))),
        ("platform/posix", "platform/posix/ has no Qt and nothing above it", system_layer("platform/win32")),
        ("platform/win32", "platform/win32/ has no Qt and nothing above it", system_layer("platform/posix")),
        ("tools", "tools/ use no widgets",
         lambda path, kind, h: (kind == "<" and is_widgets(h) and "Qt Widgets")
         or (kind == '"' and above(home_of(path, h), ("platform/qt/widgets", "app")))),
    ]
    for folder, rule, forbidden in rules:
        for path in source_files(root, folder):
            for line, kind, header in includes(path):
                what = forbidden(path, kind, header)
                if what:
                    broke(path, line, rule, "includes %s%s%s (%s)" % (
                        kind, header, ">" if kind == "<" else '"', what))

    # xcb: included and linked in platform/qt/x11/ only.
    for folder in PRODUCT:
        for path in source_files(root, folder):
            files += 1
            if folder_of(root, path).startswith("platform/qt/x11/"):
                continue
            for line, _, header in includes(path):
                if X_HEADER.match(header):
                    broke(path, line, "only platform/qt/x11/ links xcb", "includes <%s>" % header)
        for path in cmake_files(root, folder):
            if folder_of(root, path).startswith("platform/qt/x11/"):
                continue
            with open(path, encoding="utf-8") as f:
                for line, text in enumerate(f, 1):
                    code = text.split("#", 1)[0]
                    if re.search(r"\bxcb\b|XCB_", code):
                        broke(path, line, "only platform/qt/x11/ links xcb", code.strip())

    # What each folder's libraries link.
    link_rules = [
        ("link", "link/ is plain C++", re.compile(r"^(Qt6?::.*|skarvel_(?!link$).*)$")),
        # It links nothing at all: the standard library comes by itself.
        ("platform/common", "platform/common/ is plain C++ on the standard library", re.compile(r"^.*$")),
        ("platform/posix", "platform/posix/ has no Qt and nothing above it",
         re.compile(r"^(Qt6?::.*|skarvel_(widgets|x11|lifecycle|logging|app|win32)|.*xcb.*)$")),
        ("platform/win32", "platform/win32/ has no Qt and nothing above it",
         re.compile(r"^(Qt6?::.*|skarvel_(widgets|x11|lifecycle|logging|app|posix|sim)|.*xcb.*)$")),
        ("tools", "tools/ use no widgets",
         re.compile(r"^(Qt6?::(Widgets|Gui)|skarvel_(widgets|x11|app|lifecycle))$")),
    ]
    for folder, rule, forbidden in link_rules:
        for path in cmake_files(root, folder):
            for line, item in link_items(path):
                if forbidden.match(item):
                    broke(path, line, rule, "links %s" % item)

    # app/: the window keeps no descriptor and reads no errno.
    for path in source_files(root, "app"):
        for line, _, header in includes(path):
            if FD_HEADERS.match(header):
                broke(path, line, "app/ touches no errno or file descriptor", "includes %s" % header)
        for line, text in code_lines(path):
            for pattern, what in FD_USES:
                if pattern.search(text):
                    broke(path, line, "app/ touches no errno or file descriptor", "%s: %s" % (what, text.strip()))

    return files, breaks


# One planted break of each rule: (file, the line appended, what the check
# must then name).
PLANTED = [
    ("link/devicelink.cpp", "#include <QString>", "link/ is plain C++"),
    ("link/devicelink.cpp", '#include "serialport.h"', "link/ is plain C++"),
    ("link/CMakeLists.txt", "target_link_libraries(skarvel_link PRIVATE Qt6::Core)", "link/ is plain C++"),
    ("platform/posix/serialport.cpp", "#include <QObject>", "platform/posix/ has no Qt and nothing above it"),
    ("platform/posix/settingsfile.cpp", '#include "Skarvel1.h"', "platform/posix/ has no Qt and nothing above it"),
    ("platform/posix/CMakeLists.txt", "target_link_libraries(skarvel_posix PRIVATE Qt6::Core)",
     "platform/posix/ has no Qt and nothing above it"),
    ("platform/posix/serialport.cpp", '#include "commstate.h"', "platform/posix/ has no Qt and nothing above it"),
    ("platform/common/portname.cpp", "#include <unistd.h>", "platform/common/ is plain C++ on the standard library"),
    ("platform/common/comnames.cpp", "#include <QString>", "platform/common/ is plain C++ on the standard library"),
    ("platform/common/ioerror.cpp", '#include "serialport.h"',
     "platform/common/ is plain C++ on the standard library"),
    ("platform/common/CMakeLists.txt", "target_link_libraries(skarvel_common PRIVATE skarvel_link)",
     "platform/common/ is plain C++ on the standard library"),
    ("platform/win32/serialport.cpp", "#include <QObject>", "platform/win32/ has no Qt and nothing above it"),
    ("platform/win32/settingsfile.cpp", '#include "uniquefd.h"', "platform/win32/ has no Qt and nothing above it"),
    ("platform/win32/CMakeLists.txt", "target_link_libraries(skarvel_win32 PRIVATE Qt6::Core)",
     "platform/win32/ has no Qt and nothing above it"),
    ("platform/qt/widgets/messages.cpp", "#include <xcb/xcb.h>", "only platform/qt/x11/ links xcb"),
    ("platform/qt/widgets/CMakeLists.txt", "target_link_libraries(skarvel_widgets PRIVATE xcb)",
     "only platform/qt/x11/ links xcb"),
    ("tools/skarvel-sim.cpp", "#include <QPushButton>", "tools/ use no widgets"),
    ("tools/CMakeLists.txt", "target_link_libraries(skarvel-sim PRIVATE Qt6::Widgets)", "tools/ use no widgets"),
    ("app/Skarvel1.cpp", "static int leakedFd = ::open(\"x\", 0);", "app/ touches no errno or file descriptor"),
    ("app/Skarvel1.cpp", "#include <cerrno>", "app/ touches no errno or file descriptor"),
    ("app/skarvel.cpp", "static int lastError() { return errno; }", "app/ touches no errno or file descriptor"),
]


def planted(root, widgets_dir):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for folder in PRODUCT:
            shutil.copytree(os.path.join(root, folder), os.path.join(scratch, folder))
        for path, text, rule in PLANTED:
            target = os.path.join(scratch, path)
            with open(target, encoding="utf-8") as f:
                before = f.read()
            line = before.count("\n") + 1 if before.endswith("\n") else before.count("\n") + 2
            with open(target, "w", encoding="utf-8") as f:
                f.write(before + ("" if before.endswith("\n") else "\n") + text + "\n")
            run = subprocess.run([sys.executable, __file__, scratch, widgets_dir],
                                 capture_output=True, text=True)
            with open(target, "w", encoding="utf-8") as f:
                f.write(before)
            expected = "%s:%d: %s:" % (path, line, rule)
            if run.returncode != 1 or expected not in run.stdout:
                failures.append("planted %r in %s: expected exit 1 and %r, got exit %d:\n%s" % (
                    text, path, expected, run.returncode, run.stdout + run.stderr))
            else:
                print("caught: %s" % [l for l in run.stdout.splitlines() if l.startswith(expected)][0])
    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        return 1
    print("every planted break was caught at its file and line (%d)" % len(PLANTED))
    return 0


def main(argv):
    if argv[1:2] == ["--planted"]:
        return planted(argv[2], argv[3])
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 64
    files, breaks = check(argv[1], argv[2])
    for b in breaks:
        print(b)
    if breaks:
        print("FAIL: %d break(s) of the layers" % len(breaks))
        return 1
    print("layers: %d files, no break" % files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
