#!/usr/bin/env python3
"""What each library puts into the tavik binary, from the linker's map.

usage: scripts/size-report.py BUILD_DIR            relinks tavik once with a map beside it
       scripts/size-report.py --map FILE.map       reads a map written by an earlier link

The map counts what the link kept, after section garbage collection and code folding, so a row
is what the library costs in the loaded image, not the size of its archive. Rows are the archives
(and loose object files) the sections came from, largest first; zero-filled data, debug
information and the symbol table are left out (the last line gives the whole file).
"""

import argparse
import collections
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Output sections by what they hold.
KINDS = (
    ("code", (".text", ".init", ".fini", ".plt", ".iplt")),
    ("read-only", (".rodata", ".eh_frame", ".eh_frame_hdr", ".gcc_except_table", ".data.rel.ro")),
    ("data", (".data", ".got", ".got.plt", ".init_array", ".fini_array", ".tdata")),
)
# Not loaded or not in the file: zero-filled data, and what only debuggers and tools read.
LEFT_OUT = (".bss", ".tbss", ".comment", ".symtab", ".strtab", ".shstrtab")


def left_out(section):
    return section in LEFT_OUT or section.startswith(".debug")


def kind_of(section):
    for kind, names in KINDS:
        if section in names:
            return kind
    return "other"


def owner_of(source):
    # "/path/libtavik_tui.a(/path/obj.cpp.o):(.text.fn)" or "/path/crt1.o:(.text)"
    source = source.split(":(", 1)[0]
    match = re.match(r"(.*?\.a)\((.*)\)$", source)
    if match:
        return os.path.basename(match.group(1))
    if source.startswith("<"):
        return "(linker)"
    return "(objects) " + os.path.basename(source)


def read_map(path):
    # lld's map: VMA, LMA, size and alignment in fixed columns (49 characters), then the name,
    # indented by nothing for an output section, 8 for an input section, 16 for a symbol.
    totals = collections.defaultdict(collections.Counter)
    section = None
    with open(path, errors="replace") as f:
        next(f, None)  # the column names
        for line in f:
            line = line.rstrip("\n")
            fields = line[:49].split()
            if len(fields) != 4:
                continue
            try:
                size = int(fields[2], 16)
            except ValueError:
                continue
            rest = line[49:]
            indent = len(rest) - len(rest.lstrip(" "))
            text = rest.strip()
            if indent == 0:
                section = text
            elif indent == 8 and ":(" in text and section is not None and not left_out(section):
                totals[owner_of(text)][kind_of(section)] += size
    return totals


def link_with_map(build_dir, out_dir):
    commands = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", "tavik"], check=True,
                              capture_output=True, text=True).stdout.strip().splitlines()
    # The last command is the link, in the form ": && COMPILER ... -o src/cli/tavik ... && :".
    link = next(part.strip() for part in commands[-1].split("&&") if " -o src/cli/tavik" in part)
    words = shlex.split(link)
    binary = os.path.join(out_dir, "tavik")
    mapfile = os.path.join(out_dir, "tavik.map")
    words[words.index("-o") + 1] = binary
    words.append("-Wl,-Map=" + mapfile)
    subprocess.run(words, check=True, cwd=build_dir)
    return mapfile, os.path.getsize(binary)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?")
    parser.add_argument("--map")
    args = parser.parse_args()
    if not args.map and not args.build_dir:
        parser.error("give a build directory or --map FILE")
    file_size = None
    with tempfile.TemporaryDirectory() as tmp:
        mapfile = args.map
        if not mapfile:
            mapfile, file_size = link_with_map(args.build_dir, tmp)
        totals = read_map(mapfile)
    rows = sorted(totals.items(), key=lambda kv: -sum(kv[1].values()))
    whole = sum(sum(c.values()) for _, c in rows) or 1
    print(f"{'library':44} {'total':>11} {'share':>6} {'code':>11} {'read-only':>11} {'data':>9} {'other':>9}")
    for name, c in rows:
        total = sum(c.values())
        print(f"{name[:44]:44} {total:11,} {100.0 * total / whole:5.1f}% {c['code']:11,} {c['read-only']:11,} {c['data']:9,} {c['other']:9,}")
    print(f"{'(all sections)':44} {whole:11,}")
    if file_size is not None:
        print(f"{'(the file, with symbols and headers)':44} {file_size:11,}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
