#!/usr/bin/env python3
"""Measures ferrowreck-render's speed (not a test: figures depend on the machine).

  scripts/render-speed.py [build/src/render/ferrowreck-render]

1. One stereo 44.1 kHz 16-bit file of 120 s, every effect on, --jobs 1: best of three runs, as
   "x real time" from the renderer's own summary line.
2. A batch of 8 such files of 120 s with --jobs 1 and --jobs 2: the throughput ratio, from wall
   times (long enough that the program's start, which does not run in parallel, hardly counts)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "render"))
from testaudio import write_wav  # noqa: E402

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "src", "render", "ferrowreck-render")
knobs = ["--wow", "12", "--flutter", "3", "--crush", "9", "--rate", "0.3", "--mix", "0.7", "--lowpass", "3000",
         "--seed", "1"]
work = tempfile.mkdtemp(prefix="ferrowreck-render-speed-")


def render(*arguments):
    """Wall time of the whole program, and the speed its summary line gives (rendering only)."""
    started = time.perf_counter()
    done = subprocess.run([program, *arguments, *knobs, "--overwrite"], check=True, capture_output=True, text=True)
    wall = time.perf_counter() - started
    return wall, int(re.search(r"\((\d+)x real time\)", done.stdout).group(1))


try:
    long_file = os.path.join(work, "long.wav")
    write_wav(long_file, 120)
    wall, speed = min(render(long_file, "-o", os.path.join(work, "out.wav"), "--jobs", "1") for _ in range(3))
    print(f"one file, 120 s stereo 44.1 kHz, every effect on: {speed}x real time rendering "
          f"({120 / wall:.0f}x counting the program's start, {wall:.3f} s)")

    batch = []
    for i in range(8):
        name = os.path.join(work, f"batch{i}.wav")
        shutil.copy(long_file, name)
        batch.append(name)
    one = min(render(*batch, "--out-dir", os.path.join(work, "j1"), "--jobs", "1")[0] for _ in range(2))
    two = min(render(*batch, "--out-dir", os.path.join(work, "j2"), "--jobs", "2")[0] for _ in range(2))
    print(f"batch of 8 x 120 s: --jobs 1 {one:.3f} s ({960 / one:.0f}x real time), "
          f"--jobs 2 {two:.3f} s ({960 / two:.0f}x real time): {one / two:.2f}x the throughput")
finally:
    shutil.rmtree(work, ignore_errors=True)
