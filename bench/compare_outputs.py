#!/usr/bin/env python3
"""Runs two builds of the druvo program over the same documents in all six
flavours and reports every output that differs, byte for byte.

Used before and after an engine change that must not change output (speed
work above all): build the old revision somewhere, then

    bench/compare_outputs.py OLD/tools/druvo NEW/tools/druvo --corpus build-bench/corpus

The documents: every Markdown file of the corpus folder, every page of the
Node.js documentation the corpus was made from (when its folder is there),
and every example of the CommonMark spec as a document of its own.
"""
import argparse
import concurrent.futures
import gzip
import os
import pathlib
import re
import subprocess
import sys

MODES = ["commonmark", "gfm", "multimarkdown", "kramdown", "unified", "quarto"]
ROOT = pathlib.Path(__file__).resolve().parent.parent
SPEC = ROOT / "tests/engine/commonmark/node_modules/commonmark-spec/spec.txt"


def spec_examples():
    """The Markdown of each spec example, tabs written as tabs."""
    if not SPEC.exists():
        return []
    fence = "`" * 32 + " example"
    examples, lines, inside = [], [], False
    for line in SPEC.read_text(encoding="utf-8").splitlines(keepends=True):
        if line.startswith(fence):
            inside, lines = True, []
        elif inside and line.rstrip("\n") == ".":
            examples.append("".join(lines).replace("\u2192", "\t").encode())
            inside = False
        elif inside:
            lines.append(line)
    return examples


def documents(corpus):
    docs = []
    for path in sorted(pathlib.Path(corpus).glob("*.md")):
        docs.append((path.name, path.read_bytes()))
    pages = pathlib.Path(corpus).parent / "corpus-packages/usr/share/doc/nodejs/api"
    for page in sorted(pages.glob("*.md.gz")):
        docs.append((page.name, gzip.decompress(page.read_bytes())))
    for number, text in enumerate(spec_examples(), 1):
        docs.append((f"spec example {number}", text))
    return docs


def run(program, mode, text):
    result = subprocess.run([program, "--mode", mode], input=text, capture_output=True,
                            timeout=120)
    return result.returncode, result.stdout


def compare(job):
    old, new, name, mode, text = job
    before, after = run(old, mode, text), run(new, mode, text)
    return None if before == after else (name, mode, before, after)


def first_difference(a, b):
    for index, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return index
    return min(len(a), len(b))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--corpus", default=str(ROOT / "build-bench/corpus"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    docs = documents(args.corpus)
    jobs = [(args.old, args.new, name, mode, text) for name, text in docs for mode in MODES]
    differences = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for found in pool.map(compare, jobs):
            if found:
                differences.append(found)
    for name, mode, (old_rc, before), (new_rc, after) in differences[:20]:
        at = first_difference(before, after)
        print(f"DIFFERS: {name} --mode {mode} (exit {old_rc} -> {new_rc}) at byte {at}:")
        print(f"  old: {before[max(0, at - 60):at + 60]!r}")
        print(f"  new: {after[max(0, at - 60):at + 60]!r}")
    print(f"{len(docs)} documents x {len(MODES)} flavours = {len(jobs)} runs: "
          f"{len(differences)} differ")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
