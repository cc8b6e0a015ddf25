#!/usr/bin/env python3
"""Fails when folders include each other in a cycle, or when a folder
includes one that its layering table does not allow.

Two houses are checked this way:
  notes   the platform: the folders of notes/, includes "notes/B/...",
          table in notes/README.md
  addin   the add-in: the top-level folders with a row in the table of
          README.md, includes "B/..." (B a folder with a row, or codec/)

A folder is a direct child of the house (notes/store/views counts as
notes/store). An edge A -> B is any `#include "<prefix>B/..."` in a file
below A. The allowed edges come from the table under "## Layering": each
row names a folder and the folders it may include.

Usage: layers.py notes|addin [REPO_ROOT]   (prints the graph; exit 1 on a fault)
"""
import pathlib
import re
import sys

ROW = re.compile(r'^\|\s*`([a-z_]+)/`\s*\|\s*(.*?)\s*\|\s*$')


def include_graph(house, folders, prefix, targets):
    include = re.compile(r'^\s*#\s*include\s+"' + re.escape(prefix) + r'([A-Za-z0-9_]+)/', re.M)
    graph = {}
    for folder in folders:
        edges = graph.setdefault(folder, {})
        for path in sorted((house / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            for target in include.findall(path.read_text(errors="replace")):
                if target != folder and target in targets:
                    edges.setdefault(target, []).append(str(path.relative_to(house.parent if prefix else house)))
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
    house_name = sys.argv[1] if len(sys.argv) > 1 else "notes"
    root = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else ".").resolve()
    if house_name == "notes":
        house, prefix, readme = root / "notes", "notes/", root / "notes" / "README.md"
        allowed = allowed_layers(readme)
        folders = sorted(p.name for p in house.iterdir()
                         if p.is_dir() and any(f.suffix in (".h", ".cpp") for f in p.rglob("*")))
        targets = set(folders)
        shown = "notes/"
    elif house_name == "addin":
        house, prefix, readme = root, "", root / "README.md"
        allowed = allowed_layers(readme)
        folders = sorted(f for f in allowed if (root / f).is_dir())
        # Every top-level folder with code counts as a target, so that an
        # include of one without a row (the host, the platform's inside) is
        # a fault too.
        targets = {p.name for p in root.iterdir() if p.is_dir()}
        shown = ""
    else:
        print(f"unknown house {house_name}: notes or addin")
        return 2
    graph = include_graph(house, folders, prefix, targets)
    faults = []
    for folder in sorted(graph):
        targets_of = sorted(graph[folder])
        print(f"{folder}/ -> {', '.join(t + '/' for t in targets_of) or '(nothing)'}")
        if folder not in allowed:
            faults.append(f"{shown}{folder}/ has no row in the layering table of {readme.relative_to(root)}")
            continue
        for target in targets_of:
            if target not in allowed[folder]:
                faults.append(f"{shown}{folder}/ may not include {shown}{target}/ "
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
