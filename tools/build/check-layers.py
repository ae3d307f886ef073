#!/usr/bin/env python3
"""Fails when the include graph between source folders has a cycle, or when a lower part of the tree
includes a higher one (lib <- clone <- mirrorvale; framework on lib only; skin, the skinned controls
both windows share, on framework and lib only; the program folders' own layers below)."""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = ("lib", "clone", "framework", "skin", "mirrorvale", "shadowkeep", "bayrunner", "setup")
# What each top-level folder may include besides itself.
ALLOWED = {
    "lib": set(),
    "clone": {"lib", "third_party"},
    "framework": {"lib", "third_party"},
    "skin": {"framework", "lib", "third_party"},
}
# Folders (and everything under them) that a folder may not include, by path prefix.
FORBIDDEN = {
    "mirrorvale/app/model": ("mirrorvale/app/kernel", "mirrorvale/app/report", "mirrorvale/app/snapshot"),
    "mirrorvale/app/report": ("mirrorvale/app/kernel", "mirrorvale/app/snapshot"),
    "mirrorvale/app/snapshot": ("mirrorvale/app/kernel", "mirrorvale/app/model", "mirrorvale/app/report"),
    "mirrorvale/app": ("mirrorvale/ui",),
    "bayrunner/engine": ("framework", "skin", "bayrunner/ui"),
}
# The emulator is never shipped: no shipped folder includes it.
for _top in SOURCES:
    FORBIDDEN.setdefault(_top, ())
    FORBIDDEN[_top] += ("emu",)
# Of the main program, Shadowkeep shares only the pipe's message format.
ONLY = {"shadowkeep": {"mirrorvale": ("mirrorvale/app/snapshot/pipemessage.h",)}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path)


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def rule_problems(path, inc):
    problems = []
    for folder, banned in FORBIDDEN.items():
        if under(path, folder):
            for b in banned:
                if under(inc, b):
                    problems.append(f"{path} includes {inc}: {folder} may not include {b}")
    for folder, tops in ONLY.items():
        if under(path, folder):
            for top, allowed in tops.items():
                if under(inc, top) and inc not in allowed:
                    problems.append(f"{path} includes {inc}: {folder} may include only {', '.join(allowed)} of {top}")
    return problems


def main():
    edges = defaultdict(set)
    where = {}
    problems = []
    for top in SOURCES:
        for base, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                path = os.path.relpath(os.path.join(base, name), ROOT)
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    if "/" not in inc or not os.path.exists(os.path.join(ROOT, inc)):
                        continue
                    src, dst = folder_of(path), folder_of(inc)
                    dst_top = inc.split("/")[0]
                    if dst_top != top and top in ALLOWED and dst_top not in ALLOWED[top]:
                        problems.append(f"{path} includes {inc}: {top} may not include {dst_top}")
                    problems.extend(rule_problems(path, inc))
                    if src != dst:
                        edges[src].add(dst)
                        where.setdefault((src, dst), f"{path} includes {inc}")

    # Cycles between folders, by depth-first search.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges[node]):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                links = [where[(a, b)] for a, b in zip(cycle, cycle[1:])]
                problems.append("include cycle " + " -> ".join(cycle) + ": " + "; ".join(links))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(list(edges)):
        if node not in state:
            visit(node)

    for p in problems:
        print("check-layers:", p)
    print(f"check-layers: {len(edges)} folders, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
