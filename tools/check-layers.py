#!/usr/bin/env python3
"""Fails when the include graph between source folders has a cycle, or when a lower part of the tree
includes a higher one (lib <- clone <- mirrorvale; framework on lib only)."""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ("lib", "clone", "framework", "mirrorvale", "shadowkeep", "bayrunner", "setup")
# What each top-level folder may include besides itself.
ALLOWED = {
    "lib": set(),
    "clone": {"lib", "third_party"},
    "framework": {"lib", "third_party"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path)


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
