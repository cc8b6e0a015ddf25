#!/usr/bin/env python3
"""Fails when the folders of notes/ include each other in a cycle, or when a
folder includes one that notes/README.md's layering does not allow.

A folder is a direct child of notes/ (notes/store/views counts as
notes/store). An edge A -> B is any `#include "notes/B/..."` in a file
below notes/A. The allowed edges come from the table in notes/README.md
under "## Layering": each row names a folder and the folders it may
include.

Usage: notes_layers.py [REPO_ROOT]   (prints the graph; exit 1 on a fault)
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"notes/([A-Za-z0-9_]+)/', re.M)
ROW = re.compile(r'^\|\s*`([a-z_]+)/`\s*\|\s*(.*?)\s*\|\s*$')


def include_graph(notes):
    graph = {}
    for path in sorted(notes.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(notes).parts[0]
        if folder == path.name:
            continue
        edges = graph.setdefault(folder, {})
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target != folder:
                edges.setdefault(target, []).append(str(path.relative_to(notes.parent)))
    return graph


def allowed_layers(readme):
    allowed, inside = {}, False
    for line in readme.read_text().splitlines():
        if line.startswith("## "):
            inside = line.strip() == "## Layering"
            continue
        m = ROW.match(line) if inside else None
        if m:
            allowed[m.group(1)] = set(re.findall(r"`([a-z_]+)/`", m.group(2)))
    return allowed


def find_cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, {})):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    notes = root / "notes"
    graph = include_graph(notes)
    allowed = allowed_layers(notes / "README.md")
    faults = []
    for folder in sorted(graph):
        targets = sorted(graph[folder])
        print(f"{folder}/ -> {', '.join(t + '/' for t in targets) or '(nothing)'}")
        if folder not in allowed:
            faults.append(f"notes/{folder}/ has no row in the layering table of notes/README.md")
            continue
        for target in targets:
            if target not in allowed[folder]:
                faults.append(f"notes/{folder}/ may not include notes/{target}/ "
                              f"(first at {graph[folder][target][0]})")
    cycle = find_cycle(graph)
    if cycle:
        steps = [f"{a}/ -> {b}/ ({graph[a][b][0]})" for a, b in zip(cycle, cycle[1:])]
        faults.append("include cycle: " + "; ".join(steps))
    for fault in faults:
        print("FAULT: " + fault)
    print(f"{len(graph)} folders, {sum(len(e) for e in graph.values())} edges, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
