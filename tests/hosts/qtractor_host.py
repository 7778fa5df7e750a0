#!/usr/bin/env python3
"""FerroWreck's CLAP in Qtractor 0.9.31, in its window (Xvfb, openbox, JACK's dummy backend), driven
with xdotool the way a user works. This machine has no ALSA sequencer, without which Qtractor does
not start: a stand-in for it (alsa_seq_standin.c) is loaded with LD_PRELOAD.

A session holds a 2 s clip on a track through the CLAP, at Worn Cassette's knobs. Checked:
  - Qtractor exports it (Track > Export Tracks > Audio, 32-bit float) sample for sample as
    ferrowreck-render renders the clip, but for Qtractor's own ramp over the last 256 frames;
  - our editor opens in Qtractor's plugin window and draws whole: its pixels are those of the
    editor rendered on its own (EditorSnapshot) at the same preset;
  - the low-pass knob dragged down in our editor reaches Qtractor: the session it saves holds the
    knob's new value;
  - the saved session, reopened in a new Qtractor, exports as the renderer renders the clip at the
    knobs saved: the moved knob and the five others are restored.

Usage: qtractor_host.py --clap <FerroWreck.clap> --standin <alsa_seq_standin.so>
                        --render <ferrowreck-render> --snapshot <EditorSnapshot> [--keep]
"""

import argparse
import base64
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
import zlib
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from ardour_window import pixels_differing, snapshot  # noqa: E402
from hostaudio import (RENDER_FLAGS, first_difference, preset_knobs, read_float_wav, render_float,  # noqa: E402
                       test_signal, write_float_wav)
from standalone_e2e import Failure, Machine, wait_for  # noqa: E402

RATE, SECONDS = 48000, 2
PRESET = "Worn Cassette"
# The parameters in the knob table's order (their index in Qtractor's session), by the renderer's
# name for each, and the name Qtractor shows.
KNOBS = [("wow", "WowFX"), ("flutter", "FlutterFX"), ("bitcrusher", "CrusherFX 2^(16-displayvalue)"),
         ("ratecrush", "RateCrush (DownSampl Freq)"), ("drywetcrush", "DryWetCrush"), ("lowpass", "Low Pass filter")]
# Qtractor ramps the last frames of an export to silence.
END_RAMP = 256
# Where things are, from the top left of Qtractor's main window (its inside) and of the export
# dialog; in our editor (570 x 400), the low-pass knob.
TRACK_MENU = (98, 8)
FILE_MENU = (19, 8)
PLUGIN_SLOT = (180, 179)
EDIT_ENTRY = (40, 285)  # in the plugin's menu, from where it opened
EXPORT_FILE, EXPORT_TYPE, EXPORT_FORMAT, EXPORT_MASTER = (197, 36), (262, 66), (175, 93), (265, 146)
LOWPASS_KNOB = (391, 188)

results = []


def check(what, passed, figure=""):
    results.append(bool(passed))
    print(f"{'ok' if passed else 'FAILED'}: {what}" + (f" ({figure})" if figure else ""), flush=True)


def qt_compressed_base64(data):
    """What Qt's qCompress and toBase64 make of data (Qtractor keeps a CLAP's state so): the
    length, big-endian, then the zlib stream."""
    return base64.b64encode(len(data).to_bytes(4, "big") + zlib.compress(data)).decode()


def session_xml(name, directory, clap, audio, knobs, state):
    """A Qtractor session as Qtractor 0.9.31 saves one: a stereo Master bus on JACK's system ports,
    one audio track holding the whole file as a clip, and the CLAP on it with this state (which
    Qtractor restores; the knob values it lists too are for its own controls)."""
    params = "\n".join(f'      <param name="{escape(label)}" index="{i}">{knobs[key]!r}</param>'
                       for i, (key, label) in enumerate(KNOBS))
    def connects(kind):
        return "".join(f"""
     <connect index="{i}">
      <client>system</client>
      <port>{kind}_{i + 1}</port>
     </connect>""" for i in range(2))
    bus_connects = {kind: connects(kind) for kind in ("capture", "playback")}
    return f"""<!DOCTYPE qtractorSession>
<session name="{name}" version="Qtractor 0.9.31">
 <properties>
  <directory>{escape(directory)}</directory>
  <sample-rate>{RATE}</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <files>
  <audio-list>
   <file name="{os.path.basename(audio)}">{escape(audio)}</file>
  </audio-list>
  <midi-list/>
 </files>
 <devices>
  <audio-engine>
   <audio-control>
    <transport-mode>duplex</transport-mode>
    <timebase>1</timebase>
   </audio-control>
   <audio-bus name="Master" mode="duplex">
    <monitor>0</monitor>
    <channels>2</channels>
    <auto-connect>1</auto-connect>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <input-connects>{bus_connects["capture"]}
    </input-connects>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
    <output-connects>{bus_connects["playback"]}
    </output-connects>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="tone" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>0</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips>
    <clip name="tone">
     <properties>
      <name>tone</name>
      <start>0</start>
      <offset>0</offset>
      <length>{RATE * SECONDS}</length>
      <gain>1</gain>
      <panning>0</panning>
      <fade-in type="InQuad">0</fade-in>
      <fade-out type="OutQuad">0</fade-out>
     </properties>
     <audio-clip>
      <filename>{escape(audio)}</filename>
     </audio-clip>
    </clip>
   </clips>
   <plugins>
    <plugin type="CLAP">
     <filename>{escape(clap)}</filename>
     <index>0</index>
     <label>FerroWreck</label>
     <activated>1</activated>
     <configs>
      <config key="state">{qt_compressed_base64(state)}</config>
     </configs>
     <params>
{params}
     </params>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
"""


def saved_knobs(session_file):
    """The knob values of the session's CLAP, as Qtractor saved them, by the renderer's names."""
    plugin = ET.parse(session_file).getroot().find("tracks/track/plugins/plugin")
    return {KNOBS[int(p.get("index"))][0]: float(p.text) for p in plugin.find("params")}


def rendered(render, source, knobs, work, name):
    flags = [arg for key, value in knobs.items() for arg in (RENDER_FLAGS[key], repr(value))]
    return render_float(render, source, os.path.join(work, name), flags)


class Qtractor:
    """Qtractor with its window on one session."""

    def __init__(self, machine, env, session_file, work, run):
        self.machine, self.session_file = machine, session_file
        self.log_path = os.path.join(work, f"qtractor-{run}.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(["qtractor", session_file], stdout=log, stderr=subprocess.STDOUT, env=env)
        machine.processes.append(self.process)
        self.main = wait_for(lambda: self.window(re.escape(session_file) + r"(?: \[modified\])? — Qtractor"), 60,
                             "Qtractor's main window on the session")

    def said(self):
        with open(self.log_path, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-6:])

    def window(self, title):
        """(id, x, y) of a top-level window whose whole title matches, its inside's top left on the
        screen; None while there is none."""
        if self.process.poll() is not None:
            raise Failure(f"Qtractor ended ({self.process.returncode}); it said: {self.said()}")
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, env=self.machine.env).stdout
        found = re.search(rf"^\s+(0x[0-9a-f]+) \"{title}\": \(.*?\)\s+\d+x\d+\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", tree, re.M)
        return (found.group(1), int(found.group(2)), int(found.group(3))) if found else None

    def click(self, origin, at, button="1"):
        self.machine.xdotool("mousemove", str(origin[1] + at[0]), str(origin[2] + at[1]))
        time.sleep(0.2)
        self.machine.xdotool("click", button)
        time.sleep(0.6)

    def keys(self, *keys):
        for key in keys:
            self.machine.xdotool("key", key)
            time.sleep(0.2)

    def front(self):
        self.machine.xdotool("windowactivate", "--sync", self.main[0])
        time.sleep(0.3)

    def export(self, path):
        """Track > Export Tracks > Audio: the Master bus, as 32-bit float WAV, into path."""
        self.front()
        self.click(self.main, TRACK_MENU)
        self.keys("End", "Up", "Right", "Return")  # Export Tracks (above Automation) > Audio...
        dialog = wait_for(lambda: self.window("Export Audio Tracks — Qtractor"), 20, "the export dialog")
        self.click(dialog, EXPORT_TYPE)
        self.machine.xdotool("type", "WAV M")
        self.keys("Return")
        self.click(dialog, EXPORT_FORMAT)
        self.keys("Home", "Down", "Down", "Down", "Return")  # Float 32-Bit
        self.click(dialog, EXPORT_MASTER)
        self.click(dialog, EXPORT_FILE)
        self.keys("ctrl+a")
        self.machine.xdotool("type", "--delay", "10", path)
        self.keys("Return")
        wait_for(lambda: self.window("Export Audio Tracks — Qtractor") is None and os.path.exists(path), 60,
                 "the export to finish")
        time.sleep(1)
        return read_float_wav(path)

    def open_editor(self):
        """Edit, in the plugin's menu: our editor inside Qtractor's plugin window, (id, x, y)."""
        self.front()
        self.click(self.main, PLUGIN_SLOT, "3")
        # The menu opens at the pointer; Edit is its fifteenth entry.
        self.click(self.main, (PLUGIN_SLOT[0] + EDIT_ENTRY[0], PLUGIN_SLOT[1] + EDIT_ENTRY[1]))
        try:
            return wait_for(lambda: self.machine.embedded_window("FerroWreck - tone — Qtractor"), 30,
                            "our editor in Qtractor's plugin window")
        except Failure:
            return None

    def save(self):
        before = os.path.getmtime(self.session_file)
        self.front()
        self.keys("ctrl+s")
        wait_for(lambda: os.path.getmtime(self.session_file) != before, 20, "Qtractor to save the session")
        time.sleep(0.5)

    def close(self):
        if self.process.poll() is None:
            try:
                self.front()
                self.click(self.main, FILE_MENU)
                self.keys("End", "Return")  # Exit
                self.process.wait(20)
            except (Failure, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def compare_export(what, exported, expected):
    samples, channels = exported
    n = len(expected) - END_RAMP * channels
    difference = first_difference(samples[:n], expected[:n]) if len(samples) == len(expected) else \
        f"{len(samples)} samples against {len(expected)}"
    check(what, channels == 2 and difference is None, difference or "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clap", required=True)
    parser.add_argument("--standin", required=True, help="the ALSA sequencer's stand-in library")
    parser.add_argument("--render", required=True)
    parser.add_argument("--snapshot", required=True, help="EditorSnapshot, for the editor's own pixels")
    parser.add_argument("--keep", action="store_true", help="keep the sessions, pictures and logs, and say where")
    args = parser.parse_args()
    clap, standin, render, editor_snapshot = (os.path.abspath(p) for p in (args.clap, args.standin, args.render,
                                                                           args.snapshot))

    with tempfile.TemporaryDirectory(prefix="ferrowreck-qtractor-") as temporary:
        work = tempfile.mkdtemp(prefix="ferrowreck-qtractor-") if args.keep else temporary
        home = os.path.join(work, "home")
        os.makedirs(home)
        source = os.path.join(work, "tone.wav")
        write_float_wav(source, test_signal(RATE * SECONDS, 2, RATE), 2, RATE)
        knobs = preset_knobs(render, PRESET, work)
        with open(os.path.join(work, "preset.state"), "rb") as f:
            state = f.read()
        session_dir = os.path.join(work, "session")
        os.makedirs(session_dir)
        session_file = os.path.join(session_dir, "wreck.qtr")
        with open(session_file, "w") as f:
            f.write(session_xml("wreck", session_dir, clap, source, knobs, state))

        machine = Machine(work)
        # The flutter seeded as the renderer's --seed 1 (render_float) seeds it.
        env = dict(machine.env, HOME=home, LD_PRELOAD=standin, FERROWRECK_SEED="1", XDG_RUNTIME_DIR=work)
        try:
            machine.start_window_manager()

            qtractor = Qtractor(machine, env, session_file, work, "first")
            try:
                compare_export(f"Qtractor exports the CLAP at {PRESET}'s knobs sample for sample as ferrowreck-render "
                               f"renders them (but for its own ramp over the last {END_RAMP} frames)",
                               qtractor.export(os.path.join(work, "export-first.wav")),
                               rendered(render, source, knobs, work, "rendered-first.wav"))

                editor = qtractor.open_editor()
                if editor is None:
                    snapshot(machine, "root", os.path.join(work, "no-editor.png"))
                check("Qtractor opens our editor (570 x 400) in its plugin window", editor is not None,
                      "" if editor else f"Qtractor said: {qtractor.said()}")
                if editor is not None:
                    machine.xdotool("mousemove", "0", "1000")
                    time.sleep(1.5)
                    shown, alone = os.path.join(work, "shown.png"), os.path.join(work, "alone.png")
                    snapshot(machine, editor[0], shown)
                    subprocess.run([editor_snapshot, alone, PRESET], check=True, capture_output=True, timeout=60)
                    differing = pixels_differing(shown, alone, fuzz="0%")
                    check(f"the editor in Qtractor draws whole ({PRESET}'s knobs: its pixels are the editor's own "
                          "rendering)", differing == 0, f"{differing} pixels differ")

                    x, y = editor[1] + LOWPASS_KNOB[0], editor[2] + LOWPASS_KNOB[1]
                    for step in [["mousemove", str(x), str(y)], ["mousedown", "1"],
                                 *[["mousemove", str(x), str(y + 20 * k)] for k in range(1, 5)], ["mouseup", "1"]]:
                        machine.xdotool(*step)
                        time.sleep(0.15)
                    qtractor.save()
                    saved = saved_knobs(session_file)
                    check("the low-pass knob dragged down in our editor reaches Qtractor: the session it saves holds "
                          "the knob's new value", saved["lowpass"] < knobs["lowpass"] - 100,
                          f"{knobs['lowpass']:g} Hz, then {saved['lowpass']:g} Hz")
            except Failure as failure:
                check("Qtractor's window answered", False, f"{failure}; Qtractor said: {qtractor.said()}")
            finally:
                qtractor.close()

            saved = saved_knobs(session_file)
            again = Qtractor(machine, env, session_file, work, "reopened")
            try:
                compare_export("the session reopened in a new Qtractor exports as the renderer renders the knobs "
                               f"saved (low-pass {saved['lowpass']:g} Hz)",
                               again.export(os.path.join(work, "export-reopened.wav")),
                               rendered(render, source, saved, work, "rendered-reopened.wav"))
            except Failure as failure:
                check("the reopened Qtractor answered", False, f"{failure}; Qtractor said: {again.said()}")
            finally:
                again.close()
        except Failure as failure:
            check("Qtractor started", False, str(failure))
        finally:
            machine.stop()

        if args.keep:
            print(f"kept in {work}")

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
