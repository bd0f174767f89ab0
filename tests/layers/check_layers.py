"""Checks that every include and every link of the tree runs down the layer
diagram: program (app, clipboard, text) -> platform/include -> core ->
uconv -> diag, and qt -> core through core's public headers.  Nothing below
may include or link anything above it; only platform/qt may include Qt,
only platform/uconv (and qt, for its strings) ICU.

Usage: check_layers.py TOP   (exit status 1 and one line per fault)
"""

import os
import re
import sys

# What each folder may include or link besides itself.  The program's three
# folders are one library and include one another.
PROGRAM = {"app", "app/res", "clipboard", "text"}
ALLOWED = {
    "platform/diag": set(),
    "platform/include": set(),
    "platform/uconv": {"platform/include", "platform/diag", "<ICU>"},
    "platform/core": {"platform/include", "platform/uconv", "platform/diag"},
    "platform/qt": {"platform/include", "platform/core", "platform/uconv", "platform/diag", "<Qt>", "<ICU>"},
}
for folder in PROGRAM:
    ALLOWED[folder] = PROGRAM | {"platform/include"}
# The API's interface library stands for the implementation below it: a
# program that links the API gets core, uconv and diag.
LINKS = dict(ALLOWED)
LINKS["platform/include"] = {"platform/core", "platform/uconv", "platform/diag"}
# Headers of core that are its own business: the driver and everything
# above it see core through driver.h and the API headers.
PRIVATE = {("platform/core", "core.h"), ("platform/core", "testhooks.h")}
# The libraries of each folder, and which folder a library belongs to.
LIBRARIES = {
    "pm_diag": "platform/diag", "pm_uconv": "platform/uconv", "pm_core": "platform/core",
    "pm_api": "platform/include", "pm_null": "platform/core", "pm_qt": "platform/qt",
    "pm_iconexport": "platform/qt", "brantisel_program": "app",
}
OUTSIDE = {"Qt6::": "<Qt>", "ICU::": "<ICU>"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
LINK = re.compile(r"target_link_libraries\(\s*(\w+)([^)]*)\)", re.S)


def headers(top):
    where = {}
    for folder in ALLOWED:
        for name in os.listdir(os.path.join(top, folder)):
            if name.endswith(".h"):
                where.setdefault(name, []).append(folder)
    return where


def include_faults(top):
    where = headers(top)
    faults = []
    for folder in sorted(ALLOWED):
        for name in sorted(os.listdir(os.path.join(top, folder))):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(top, path), errors="replace") as f:
                text = f.read()
            for kind, header in INCLUDE.findall(text):
                if kind == "<":
                    layer = "<Qt>" if header.startswith("Q") else "<ICU>" if header.startswith("unicode/") else None
                    if layer and layer not in ALLOWED[folder]:
                        faults.append("%s includes %s, a %s header" % (path, header, layer))
                    continue
                if os.path.exists(os.path.join(top, folder, header)):
                    continue
                base = os.path.basename(header)
                found = where.get(base, [])
                if not found:
                    faults.append("%s includes %s, which no folder of the tree holds" % (path, header))
                elif not any(h in ALLOWED[folder] and (h, base) not in PRIVATE for h in found):
                    faults.append("%s includes %s of %s" % (path, header, " or ".join(found)))
    return faults


def link_faults(top):
    faults = []
    for folder in sorted(ALLOWED):
        listing = os.path.join(top, folder, "CMakeLists.txt")
        if not os.path.exists(listing):
            continue
        with open(listing) as f:
            text = f.read()
        for target, rest in LINK.findall(text):
            own = LIBRARIES.get(target)
            if own is None:
                continue
            for item in rest.split():
                layer = LIBRARIES.get(item) or next((v for k, v in OUTSIDE.items() if item.startswith(k)), None)
                if layer and layer != own and layer not in LINKS[own]:
                    faults.append("%s: %s links %s of %s" % (listing[len(top) + 1:], target, item, layer))
    return faults


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    faults = include_faults(top) + link_faults(top)
    for fault in faults:
        print(fault)
    if not faults:
        print("every include and link runs down the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
