#!/usr/bin/env python3
"""Fails when an object file of the host's server door refers to a symbol
that a static library of the add-in defines: the mail services must reach
the add-in through libzodo.so's exports only, never through the copy of the
engine that the program links for the tools. Each such reference is named
with the file that makes it.

Only strong definitions count (text, data, read-only data, bss): inline
functions and templates that both sides instantiate from shared headers are
weak and belong to nobody.
"""
import argparse
import subprocess
import sys


def symbols(nm, path, *options):
    out = subprocess.run([nm, *options, path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and len(fields[-2]) == 1:
            yield fields[-2], fields[-1]


def demangle(name):
    r = subprocess.run(["c++filt", name], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--objects", required=True, help="object files separated by |")
    args = parser.parse_args()
    # The precompiled header is among the target's objects: not code.
    objects = [o for o in args.objects.split("|") if o.endswith(".o")]
    defined = {}
    for library in args.library:
        for kind, name in symbols(args.nm, library, "--defined-only", "--extern-only"):
            if kind in "TDRBG":
                defined[name] = library
    if not defined or not objects:
        print("nothing to compare: no add-in symbols or no server-door objects", file=sys.stderr)
        return 1
    faults = []
    for obj in objects:
        for kind, name in symbols(args.nm, obj, "--undefined-only"):
            if name in defined:
                faults.append(f"{obj}: {demangle(name)} (from {defined[name]})")
    if faults:
        print("the server door calls into the engine the tools link:", file=sys.stderr)
        print("\n".join(faults), file=sys.stderr)
        return 1
    print(f"{len(objects)} server-door objects, none refers to the add-in's "
          f"{len(defined)} symbols")
    return 0


sys.exit(main())
