#!/usr/bin/env python3
"""FerroWreck in Ardour 7's own window (Xvfb, openbox, Ardour's "None (Dummy)" backend), as LV2 and
as VST3, driven with xdotool the way a user works.

For each format the session is made headless first (ardour_session.lua: a stereo track with a
1 kHz sine and FerroWreck, the low-pass knob automated down to 300 Hz and back, and a track
"Capture" recording the plugin's track), the plugin's window is marked open in the session file,
and Ardour opens it. Checked, in the window:
  - our editor appears inside Ardour's plugin window and draws whole: its pixels are those of the
    editor rendered on its own (EditorSnapshot) at the same settings;
  - the automation plays back: recorded through the transport's record-roll, the tone dips as the
    low-pass sweeps over it and comes back, and nothing above 5 kHz (where a click lands and the
    tone has nothing) rises out of the noise floor;
  - a knob dragged in our editor reaches Ardour (the session saved from the window holds it);
  - a factory preset chosen from Ardour's preset menu: the LV2's applies (Ardour's saved values and
    our editor's pixels); the VST3's hangs Ardour 7.3 in its own lock, the pinned behaviour that
    ardour_hosts.py also checks headless (the README tells VST3 users to take the LV2's presets).

Usage: ardour_window.py --artefacts <FerroWreck_artefacts/<config>> --uri <LV2 URI>
                        --snapshot <EditorSnapshot> --vst3-presets <folder of .vstpreset files>
"""

import argparse
import glob
import math
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import ardour_hosts  # noqa: E402
from ardour_hosts import (HANG_FRAMES, WORN_CASSETTE, Ardour, install_vst3_presets, normalised_lowpass,  # noqa: E402
                          private_home)
from hostaudio import read_float_wav  # noqa: E402
from standalone_e2e import Failure, Machine, wait_for  # noqa: E402

RATE, FREQUENCY = 48000, 1000
LOWPASS, WOW = 5, 0
# The low-pass automation, (sample, Hz): flat, down to 300 Hz over a second, back up over a second.
SWEEP = ((0, 22000), (24000, 22000), (72000, 300), (120000, 22000))
RECORD_SECONDS = 3.5
# Where things are in our editor (570 x 400) and in Ardour 7.3's plugin window.
WOW_KNOB = (483, 95)
LOWPASS_AREA = (335, 120, 445, 240)  # the low-pass knob and its value
EDGE_FUZZ = "15%"
PRESET_MENU = (291, 16)  # Ardour's preset combo, from the top left of the plugin window's inside
PRESETS = sorted(["Defaults", "Worn Cassette", "Dictaphone", "Answering Machine", "Radio Next Door",
                  "Warped Record", "12-bit Sampler", "Lo-Fi Beat Bus", "Broken Toy", "Tape Stretch",
                  "Total Wreck", "Mix Bus Warmth"])
# A click (a step in the filter, a value applied late) spreads over the whole band; a 1 kHz tone
# swept by a low-pass has nothing above 5 kHz. The floor there is the defaults' crushed half
# (15 bits): about -80 dBc.
CLICK_BAND_HZ = 5000
CLICK_LIMIT_DBC = -60.0

results = []
ardour_hosts.results = results  # the headless steps' checks count here too


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def user_config(home):
    """Ardour's own settings for a user who chose the Dummy backend once and let it start by itself:
    no welcome wizard, no Audio/MIDI Setup dialog."""
    folder = os.path.join(home, ".config", "ardour7")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, ".a7"), "w").close()
    with open(os.path.join(folder, "config"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour>\n  <Config>\n'
                '    <Option name="hide-dummy-backend" value="0"/>\n'
                '    <Option name="try-autostart-engine" value="1"/>\n  </Config>\n  <Extra>\n'
                '    <AudioMIDISetup>\n      <EngineStates>\n'
                f'        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" '
                f'output-device="" sample-rate="{RATE}" buffer-size="1024" n-periods="0" input-latency="0" '
                'output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" '
                'midi-option="1 in, 1 out, Silence" lru="1">\n          <MIDIDevices/>\n        </State>\n'
                '      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n</Ardour>\n')


def open_window_on_load(session_file):
    """Arms the capture track and marks the plugin's own window open, as Ardour saves a session
    that had them so; returns the plugin's processor node's id."""
    tree = ET.parse(session_file)
    root = tree.getroot()
    routes = {route.get("name"): route for route in root.iter("Route")}
    plugin = next(p for p in routes["Tape"].iter("Processor") if p.get("name") == "FerroWreck")
    for control in routes["Capture"].iter("Controllable"):
        if control.get("name") == "rec-enable":
            control.set("value", "1")
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    ET.SubElement(ui, "Window", {"name": f"P-{routes['Tape'].get('id')}-{plugin.get('id')}", "visible": "1",
                                 "x-off": "40", "y-off": "40", "x-size": "-1", "y-size": "-1", "custom-ui": "1"})
    tree.write(session_file, xml_declaration=True, encoding="UTF-8")
    return plugin.get("id")


def saved_controls(session_file, plugin_id):
    """The plugin's controls as Ardour last saved them: name -> value."""
    root = ET.parse(session_file).getroot()
    plugin = next(p for p in root.iter("Processor") if p.get("id") == plugin_id)
    return {c.get("name"): float(c.get("value")) for c in plugin.iter("Controllable")}


class ArdourWindow:
    """Ardour with its window on one session."""

    def __init__(self, machine, env, session_file, kind, work):
        self.machine, self.session_file = machine, session_file
        self.title = f"Tape: FerroWreck (by FerroWreck) [{kind}]"
        self.log_path = os.path.join(work, f"ardour-{kind}.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(["ardour", "-n", "-a", session_file], stdout=log, stderr=subprocess.STDOUT,
                                            env=dict(env, DISPLAY=machine.display))
        machine.processes.append(self.process)

    def said(self):
        with open(self.log_path, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-6:])

    def window(self, title_end):
        found = self.machine.xdotool("search", "--onlyvisible", "--name", title_end).split()
        return found[0] if found else None

    def wait_for_editor(self):
        """Our editor inside the plugin window: (id, x, y), or None after a minute."""
        try:
            return wait_for(lambda: self.process.poll() is None and self.machine.embedded_window(self.title), 60,
                            "our editor in Ardour's plugin window")
        except Failure:
            return None

    def keys(self, *keys):
        """Keys pressed in Ardour's main window (its shortcuts act from there)."""
        main = self.window(r"fwcheck - Ardour$")
        if main is None:
            raise Failure("Ardour's main window is gone")
        self.machine.xdotool("windowactivate", "--sync", main)
        for key in keys:
            self.machine.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.1)

    def front(self):
        """Brings the plugin window to the front, as a user's click on it does, and returns where
        our editor lies now: the shortcuts sent to the main window raise that one, and a pointer
        aimed where the editor first appeared sometimes missed it (a drag and the preset menu's
        click both came to nothing in about one run in three)."""
        plugin = self.window("".join("\\" + c if c in "()[]{}.*+?^$|\\" else c for c in self.title))
        if plugin is None:
            raise Failure("the plugin window is gone")
        self.machine.xdotool("windowactivate", "--sync", plugin)
        time.sleep(0.5)
        # Where the editor is now: the window may have moved since it opened.
        editor = self.wait_for_editor()
        if editor is None:
            raise Failure("our editor is gone from the plugin window")
        return editor[1], editor[2]

    def save(self):
        before = os.path.getmtime(self.session_file)
        self.keys("ctrl+s")
        wait_for(lambda: os.path.getmtime(self.session_file) != before, 20, "Ardour to save the session")
        time.sleep(0.5)

    def click(self, x, y):
        self.machine.xdotool("mousemove", str(x), str(y))
        time.sleep(0.2)
        self.machine.xdotool("click", "1")

    def park_pointer(self):
        """Moves the pointer off every window, so no tooltip covers the editor."""
        self.machine.xdotool("mousemove", "0", "1000")
        time.sleep(1.5)

    def drag(self, x, y, dy):
        steps = [["mousemove", str(x), str(y)], ["mousedown", "1"]]
        steps += [["mousemove", str(x), str(y + dy * k // 4)] for k in range(1, 5)] + [["mouseup", "1"]]
        for step in steps:
            self.machine.xdotool(*step)
            time.sleep(0.15)

    def main_thread_stack(self):
        return subprocess.run(["gdb", "-q", "-batch", "-p", str(self.process.pid), "-ex", "thread 1", "-ex", "bt 30"],
                              capture_output=True, text=True, timeout=120).stdout

    def close(self):
        if self.process.poll() is None:
            try:
                self.keys("ctrl+q")
                self.process.wait(20)
            except (Failure, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


def snapshot(machine, window, path):
    subprocess.run(["import", "-window", window, path], env=machine.env, check=True, timeout=30)


def pixels_differing(a, b, only=None, leave_out=None, fuzz=EDGE_FUZZ):
    """How many pixels of two pictures differ by more than `fuzz`: all of them, only those in a
    rectangle (x0, y0, x1, y1), or all but those."""
    area = ["-extract", f"{only[2] - only[0]}x{only[3] - only[1]}+{only[0]}+{only[1]}"] if only else []
    if leave_out:
        covered = []
        for path in (a, b):
            covered.append(path[:-len(".png")] + "-covered.png")
            subprocess.run(["convert", path, "-fill", "black", "-draw", "rectangle %d,%d %d,%d" % leave_out,
                            covered[-1]], check=True, timeout=30)
        a, b = covered
    result = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, *area, a, b, "null:"],
                            capture_output=True, text=True)
    try:
        return int(float(result.stderr.split()[0]))
    except (IndexError, ValueError):
        return -1


def frames_db(samples, frame):
    """Per frame of `frame` samples (Hann window, half overlapping): the tone's level and the level
    above CLICK_BAND_HZ, both in dB of full scale RMS."""
    window = np.hanning(frame)
    frequencies = np.fft.rfftfreq(frame, 1 / RATE)
    norm = np.sum(window ** 2) * frame / 2
    tone, high = [], []
    for start in range(0, len(samples) - frame, frame // 2):
        power = np.abs(np.fft.rfft(samples[start:start + frame] * window)) ** 2 / norm
        tone.append(10 * math.log10(np.sum(power[frequencies < CLICK_BAND_HZ]) + 1e-30))
        high.append(10 * math.log10(np.sum(power[frequencies >= CLICK_BAND_HZ]) + 1e-30))
    return np.array(tone), np.array(high)


def check_automation(kind, ardour, session):
    """Records the plugin's track through the sweep from the window's transport and measures it."""
    ardour.keys("Home", "shift+space")
    time.sleep(RECORD_SECONDS)
    ardour.keys("space")
    time.sleep(1.5)
    ardour.save()
    takes = sorted(glob.glob(os.path.join(session, "interchange", "*", "audiofiles", "*Capture*%L.wav")))
    check(f"{kind}: Ardour recorded the plugin's track while the automation played", len(takes) == 1,
          ", ".join(os.path.basename(t) for t in takes) or "no take")
    if len(takes) != 1:
        return
    data, _ = read_float_wav(takes[0])
    samples = np.array(data, dtype=np.float64)
    frame = RATE // 50
    # The take's ends cut the tone off mid-cycle (a step of its own): they are left out.
    samples = samples[RATE // 10:-RATE // 10]
    tone, high = frames_db(samples, frame)
    if len(tone) < 100 or tone.max() < -40:
        check(f"{kind}: the take holds the tone", False, f"{len(samples) / RATE:.2f} s, largest {tone.max():.1f} dBFS")
        return
    steady = float(np.median(tone[:10]))
    dip = steady - float(tone.min())
    end = float(np.median(tone[-10:])) - steady
    # 300 Hz takes a 1 kHz tone down by 21 dB; a sweep that played must pass near there.
    check(f"{kind}: the low-pass automation plays: the tone dips as it sweeps down and comes back", dip > 15
          and abs(end) < 1, f"steady {steady:.1f} dBFS, dip {dip:.1f} dB, end {end:+.2f} dB, "
          f"{len(samples) / RATE:.2f} s taken")
    relative = high - steady
    check(f"{kind}: no click as the automation plays (above {CLICK_BAND_HZ} Hz: at most {CLICK_LIMIT_DBC:.0f} dBc)",
          float(relative.max()) < CLICK_LIMIT_DBC,
          f"largest {relative.max():.1f} dBc at {np.argmax(relative) * frame / 2 / RATE:.2f} s, "
          f"median {np.median(relative):.1f} dBc")


def check_window(kind, plugin_id, machine, env, work, args):
    session = os.path.join(work, f"session-{kind}")
    sweep = [(at, hz if kind == "LV2" else normalised_lowpass(hz)) for at, hz in SWEEP]
    ardour = Ardour(work, dict(env, FW_DIR=session, FW_TYPE=kind, FW_PLUGIN=plugin_id, FW_FREQUENCY=str(FREQUENCY)))
    if not ardour.step("create"):
        return
    prepared = ardour.step("capture", FW_AUTOMATE=f"{LOWPASS}:" + ",".join(f"{at}={v:.9g}" for at, v in sweep))
    check(f"{kind}: the session made headless: automation to play, a capture track on the plugin's outputs",
          prepared.get("automated") == "true" and prepared.get("capture_inputs") == "2",
          f"automated {prepared.get('automated')}, capture inputs connected {prepared.get('capture_inputs')}")
    session_file = os.path.join(session, "fwcheck.ardour")
    plugin_node = open_window_on_load(session_file)

    ardour = ArdourWindow(machine, env, session_file, kind, work)
    try:
        editor = ardour.wait_for_editor()
        check(f"{kind}: Ardour opens our editor (570 x 400) in its plugin window", editor is not None,
              "" if editor else f"Ardour {'runs' if ardour.process.poll() is None else 'ended'}; it said: {ardour.said()}")
        if editor is None:
            return
        ardour.park_pointer()
        shown, alone = os.path.join(work, f"{kind}-defaults.png"), os.path.join(work, "defaults.png")
        snapshot(machine, editor[0], shown)
        subprocess.run([args.snapshot, alone], check=True, capture_output=True, timeout=60)
        differing = pixels_differing(shown, alone, fuzz="0%")
        check(f"{kind}: the editor in Ardour draws whole (its pixels are the editor's own rendering)", differing == 0,
              f"{differing} pixels differ")

        check_automation(kind, ardour, session)

        before = saved_controls(session_file, plugin_node)["WowFX"]
        ox, oy = ardour.front()
        ardour.drag(ox + WOW_KNOB[0], oy + WOW_KNOB[1], -60)
        ardour.save()
        after = saved_controls(session_file, plugin_node)["WowFX"]
        check(f"{kind}: the WOW knob dragged up in our editor reaches Ardour", after > before,
              f"Ardour saved {before:g}, then {after:g}")

        # The preset menu sits in the bar above the editor; its entries are sorted by name.
        ox, oy = ardour.front()
        inside_x, inside_y = ox, oy - 34
        ardour.click(inside_x + PRESET_MENU[0], inside_y + PRESET_MENU[1])
        time.sleep(1)
        ardour.machine.xdotool("key", "--delay", "100", *(["Down"] * (PRESETS.index("Worn Cassette") + 1)), "Return")
        if kind == "VST3":
            check_vst3_preset_hang(ardour)
            return
        time.sleep(1)
        ardour.park_pointer()
        ardour.save()
        # The low-pass stays with its automation: in Ardour's Play mode a control follows its
        # automation (22000 Hz where the sweep ended), whatever else sets it, a preset too.
        values = saved_controls(session_file, plugin_node)
        knobs = [values[name] for name in ("WowFX", "FlutterFX", "CrusherFX 2^(16-displayvalue)",
                                           "RateCrush (DownSampl Freq)", "DryWetCrush", "Low Pass filter")]
        expected = list(WORN_CASSETTE[:LOWPASS]) + [SWEEP[-1][1]]
        check(f"{kind}: Worn Cassette chosen from Ardour's preset menu sets its knobs (the automated low-pass "
              "stays with its automation)", all(abs(v - w) < 1e-4 * max(1, w) for v, w in zip(knobs, expected)),
              ", ".join(f"{v:g}" for v in knobs))
        # Ardour hands the UI every value of the preset, the automated one too (the plugin's port
        # stays at the automation's value, and so does the sound); whether it then hands over the
        # automated value again depends on its timing (seen both ways). So the low-pass knob shows
        # one or the other; the rest is the preset. Knobs redrawn one by one differ from a drawing
        # of the whole in a few edge pixels, by a few per cent at most.
        shown, alone = os.path.join(work, f"{kind}-preset.png"), os.path.join(work, "preset.png")
        snapshot(machine, editor[0], shown)
        subprocess.run([args.snapshot, alone, "Worn Cassette"], check=True, capture_output=True, timeout=60)
        differing = pixels_differing(shown, alone, leave_out=LOWPASS_AREA)
        lowpass = min(pixels_differing(shown, alone, only=LOWPASS_AREA),
                      pixels_differing(shown, os.path.join(work, "defaults.png"), only=LOWPASS_AREA))
        check(f"{kind}: our editor shows the preset Ardour loaded (the low-pass at the preset's or the automation's "
              "value)", differing == 0 and lowpass == 0, f"{differing} pixels differ by more than {EDGE_FUZZ} from "
              f"the preset's own drawing, {lowpass} in the low-pass knob from both drawings")
    except Failure as failure:
        check(f"{kind}: Ardour's window answered", False, f"{failure}; Ardour said: {ardour.said()}")
    finally:
        ardour.close()


def check_vst3_preset_hang(ardour):
    """Ardour 7.3 never returns from loading a .vstpreset into a JUCE VST3 (its own lock, taken
    twice on its GUI thread: see ardour_hosts.py). Pinned, so that an Ardour that loads it is noticed."""
    time.sleep(10)
    if ardour.process.poll() is not None:
        check("VST3: choosing a factory preset in Ardour 7.3's window hangs it, as the README says", False,
              f"Ardour ended with {ardour.process.returncode}; it said: {ardour.said()}")
        return
    stack = ardour.main_thread_stack()
    found = [frame for frame in HANG_FRAMES if frame in stack]
    check("VST3: choosing a factory preset in Ardour 7.3's window hangs it in its own restartComponent, "
          "as the README says", found == list(HANG_FRAMES),
          "frames found: " + ", ".join(found) + ("" if found else ": it may load VST3 presets now; update the README"))
    ardour.process.kill()
    ardour.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--snapshot", required=True, help="EditorSnapshot, for the editor's own pixels")
    parser.add_argument("--vst3-presets", required=True, help="the factory .vstpreset files")
    parser.add_argument("--keep", action="store_true", help="keep the sessions, pictures and logs, and say where")
    args = parser.parse_args()
    artefacts = os.path.abspath(args.artefacts)
    args.snapshot = os.path.abspath(args.snapshot)

    with tempfile.TemporaryDirectory(prefix="ferrowreck-ardour-window-") as temporary:
        work = tempfile.mkdtemp(prefix="ferrowreck-ardour-window-") if args.keep else temporary
        env = private_home(work, artefacts)
        user_config(env["HOME"])
        install_vst3_presets(env["HOME"], args.vst3_presets)

        machine = Machine(work, audio=False)
        try:
            machine.start_window_manager()
            for kind, plugin_id in (("LV2", args.uri), ("VST3", "FerroWreck")):
                check_window(kind, plugin_id, machine, env, work, args)
        finally:
            machine.stop()

        if args.keep:
            print(f"kept in {work}")

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
