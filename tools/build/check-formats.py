#!/usr/bin/env python3
"""Fails when a string literal in code that runs on Windows holds a printf conversion with the length
modifiers ll, z or j: the msvcrt of Windows XP knows none of them (the build uses msvcrt's printf,
__USE_MINGW_ANSI_STDIO=0), and prints garbage or reads the wrong arguments. Use %I64u, or digits
made by hand in code that also builds natively.

tools/build/check-formats.py [FILE...]: the named files, or every source file of the shipped folders."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = ("lib", "clone", "framework", "mirrorvale", "shadowkeep", "bayrunner", "setup")
EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp")
CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(ll|z|j)[diouxXn]")
# A literal: optional prefix, then "..." with escapes; comments and character literals are skipped.
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|(?:L|u8|u|U)?"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def problems(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    found = []
    for m in TOKEN.finditer(text):
        token = m.group(0)
        if not token.endswith('"'):
            continue
        bad = CONVERSION.search(token.replace("%%", ""))
        if bad:
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, bad.group(0)))
    return found


def files():
    for top in SOURCES:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if name.endswith(EXTENSIONS):
                    yield os.path.join(folder, name)


def main(args):
    bad = 0
    for path in args or files():
        for line, conversion in problems(path):
            print(f"{os.path.relpath(path, ROOT)}:{line}: {conversion} is unknown to the msvcrt of Windows XP")
            bad += 1
    if bad:
        print(f"format check: {bad} conversion(s) that Windows XP cannot print")
        return 1
    print("format check: no ll, z or j conversions")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
