#!/usr/bin/env python3
"""Records a release's saved sounds as compatibility fixtures: tests/compat/<version>/.

Run once per release, with that release's renderer; never re-record or edit an older version's
folder (CompatibilityTests load every folder and must keep sounding as recorded).

For each sound in SOUNDS it writes, as that version's forms save them:
  <name>.state       the state file ("Save current state..." in the app, --save-state here)
  <name>.lv2state    the LV2 plugin's StateString property (the state in JUCE's base64 text)
  expected/<name>.wav  signal.wav rendered with the state and --seed 1 (24-bit)
and FerroWreck.settings, the app's settings file holding the first sound as "filterState".

Usage: record.py <ferrowreck-render> <version>
"""

import math
import os
import struct
import subprocess
import sys
import wave
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from standalone_e2e import juce_base64  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RATE, SECONDS = 48000, 0.25

# name, renderer flags. FLUTTER 0 sounds are compared sample for sample in every form; sounds with
# flutter only where the form lets the test fix the noise's seed, elsewhere by level.
SOUNDS = [
    ("cassette", ["--wow", "8", "--crush", "11", "--rate", "0.5", "--mix", "0.6", "--lowpass", "7000"]),
    ("defaults", []),
    ("warped", ["--wow", "22", "--flutter", "4", "--crush", "14", "--rate", "0.0075", "--mix", "0.2",
                "--lowpass", "12000"]),
]


def write_signal(path):
    """A quarter second of two chords, one per channel, with a click-free start: the same input for
    every recording."""
    frames = []
    for i in range(int(RATE * SECONDS)):
        t = i / RATE
        fade = min(1.0, i / 240.0)
        left = 0.3 * math.sin(2 * math.pi * 220 * t) + 0.2 * math.sin(2 * math.pi * 3100 * t)
        right = 0.4 * math.sin(2 * math.pi * 440 * t) + 0.1 * math.sin(2 * math.pi * 9000 * t)
        for value in (left * fade, right * fade):
            frames.append(struct.pack("<i", int(round(value * 8388607)))[:3])
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(b"".join(frames))


def main():
    render, version = sys.argv[1], sys.argv[2]
    folder = os.path.join(HERE, version)
    if os.path.exists(folder):
        sys.exit(f"{folder} exists: a version's fixtures are recorded once and never changed")
    os.makedirs(os.path.join(folder, "expected"))
    signal = os.path.join(HERE, "signal.wav")
    if not os.path.exists(signal):
        write_signal(signal)

    def run(*args):
        subprocess.run([render, "--quiet", *args], check=True)

    for name, flags in SOUNDS:
        state = os.path.join(folder, f"{name}.state")
        run(*flags, "--save-state", state)
        with open(state, "rb") as f:
            blob = f.read()
        with open(os.path.join(folder, f"{name}.lv2state"), "w") as f:
            f.write(juce_base64(blob))
        run(signal, "--state", state, "--seed", "1", "--bits", "24", "--tail", "0",
            "-o", os.path.join(folder, "expected", f"{name}.wav"))

    with open(os.path.join(folder, f"{SOUNDS[0][0]}.state"), "rb") as f:
        blob = f.read()
    root = ET.Element("PROPERTIES")
    for key, value in (("filterState", juce_base64(blob)), ("windowX", "354"), ("windowY", "283"),
                       ("shouldMuteInput", "0")):
        ET.SubElement(root, "VALUE", name=key, val=value)
    ET.ElementTree(root).write(os.path.join(folder, "FerroWreck.settings"), encoding="UTF-8", xml_declaration=True)


if __name__ == "__main__":
    main()
