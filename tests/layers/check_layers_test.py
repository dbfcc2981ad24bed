#!/usr/bin/env python3
"""Plants a use the layers forbid into a copy of both trees and checks that
scripts/check-layers refuses each, and accepts the tree as it is.

For every folder of either tree: one file of it uses a file of a folder on a
higher rank (or of another folder on its own rank). Beside those: a circle
inside one folder, an unranked folder, and a thread reaching a folder it may
not (the AudioWorklet using the page's session rules).

Usage: tests/layers/check_layers_test.py [source-root]
"""
import pathlib
import posixpath
import runpy
import shutil
import subprocess
import sys
import tempfile
import types

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SCRIPT = ROOT / "scripts" / "check-layers"

# The script's own tables, read without running it.
layers = types.SimpleNamespace(**runpy.run_path(str(SCRIPT), run_name="check_layers"))


def run(root):
    done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return done.returncode, done.stderr


def files_by_folder(src, suffixes, rank):
    found = {}
    for path in sorted(src.rglob("*")):
        if path.suffix in suffixes and not path.name.endswith((".test.ts", "_test.cpp")):
            name = path.relative_to(src).as_posix()
            found.setdefault(layers.folder_in(name, rank), []).append(name)
    return found


def use_line(tree, user, target):
    if tree == "src":
        return f'#include "{target}"\n'
    relative = posixpath.relpath(target, posixpath.dirname(user) or ".")
    if not relative.startswith("."):
        relative = "./" + relative
    return f'import "{relative}";\n'


def cases(copy):
    """(name, file to change, text to append, words the fault must hold)"""
    trees = [("src", layers.CPP_LAYERS, (".h", ".cpp")), ("web/src", layers.WEB_LAYERS, (".ts", ".tsx"))]
    for tree, table, suffixes in trees:
        rank = layers.ranks(table)
        by_folder = files_by_folder(copy / tree, suffixes, rank)
        for folder, names in by_folder.items():
            higher = [other for other in by_folder if other != folder and rank[other] >= rank[folder]]
            if not higher:
                continue
            target_folder = min(higher, key=lambda other: rank[other])
            user, target = names[0], by_folder[target_folder][0]
            yield f"{tree}: {folder or 'top'} uses {target_folder or 'top'}", copy / tree / user, use_line(tree, user, target), [user, target]
    web = copy / "web/src"
    yield "web/src: a circle in one folder", web / "lib/core/lanes.ts", 'import "./playhead";\n', ["circle"]
    playhead = web / "lib/core/playhead.ts"
    yield "web/src: a circle in one folder (other end)", playhead, 'import "./lanes";\n', ["circle"]
    yield "web/src: the worklet reaches the page's rules", web / "worklet/engine-worklet.ts", 'import "../lib/session/ledger";\n', ["may not reach"]
    yield "src: an unranked folder", copy / "src/unranked/stray.h", '#include "common/text.h"\n', ["has no layer"]


def main():
    status, errors = run(ROOT)
    failures = [] if status == 0 else [f"the tree as it is: refused\n{errors}"]
    checked = 1
    with tempfile.TemporaryDirectory() as scratch:
        copy = pathlib.Path(scratch)
        for tree in ("src", "web/src"):
            shutil.copytree(ROOT / tree, copy / tree)
        shutil.copytree(ROOT / "scripts", copy / "scripts")
        for name, path, text, words in cases(copy):
            before = path.read_text() if path.exists() else None
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text((before or "") + text)
            # The circle needs both ends; plant the first end and keep it for the second.
            if name.endswith("a circle in one folder"):
                continue
            checked += 1
            status, errors = run(copy)
            if status != 1 or not all(word in errors for word in words):
                failures.append(f"{name}: exit {status}, wanted 1 with {words}\n{errors}")
            if name.endswith("(other end)"):
                lanes = copy / "web/src/lib/core/lanes.ts"
                lanes.write_text((ROOT / "web/src/lib/core/lanes.ts").read_text())
            if before is None:
                path.unlink()
            else:
                path.write_text(before)
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
