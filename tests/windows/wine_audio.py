#!/usr/bin/env python3
"""The Windows FerroWreck.exe with real audio, under wine, as a user runs it.

JACK's dummy backend is the sound card: the private HOME's ~/.asoundrc makes ALSA's default PCM a
`jack` PCM (libasound2-plugins), so wine's ALSA driver, and with it "Windows Audio", reaches JACK.
JackToneProbe plays a tone into the exe's JACK ports and records what comes out.

Scenarios:
  - muted first start: nothing comes through, and a clean close writes the settings file with the
    device and the state;
  - defaults, input unmuted: +3 dB;
  - a stored state (low-pass 500 Hz, dry/wet 0): an 8 kHz tone 30 dB down or more;
  - the settings written on a clean close are reopened on the next start without a dialog.

Usage: wine_audio.py <FerroWreck.exe> <wine prefix folder (created on first use, then reused)>
                     --probe <JackToneProbe>
"""

import argparse
import getpass
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from standalone_e2e import (Failure, Machine, expect, juce_base64, state_blob, wait_for,  # noqa: E402
                            write_settings)

ASOUNDRC = ("pcm.!default { type plug slave.pcm \"fwjack\" }\n"
            "pcm.fwjack { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } "
            "capture_ports { 0 system:capture_1 1 system:capture_2 } }\n"
            "ctl.!default { type hw card 0 }\n")


class WineApp:
    def __init__(self, machine, exe, env, settings_file):
        self.machine, self.settings_file = machine, settings_file
        self.known = set(machine.jack_ports())
        self.process = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        machine.processes.append(self.process)
        self.window = wait_for(self._window, 120, 'a window titled "FerroWreck"')
        # wine's ALSA client (the jack PCM's playback and capture clients) appears on JACK.
        self.client = wait_for(self._client, 60, "the exe's JACK ports")

    def _window(self):
        expect(self.process.poll() is None, f"the exe exited with {self.process.returncode}")
        found = self.machine.xdotool("search", "--onlyvisible", "--name", "^FerroWreck$").split()
        return found[0] if found else None

    def _client(self):
        expect(self.process.poll() is None, f"the exe exited with {self.process.returncode}")
        new = [p for p in self.machine.jack_ports() if p not in self.known and not p.startswith("system:")]
        names = sorted({p.split(":")[0] for p in new})
        inputs = [p for p in new if re.search(r":in", p)]
        outputs = [p for p in new if re.search(r":out", p)]
        if not (inputs and outputs):
            return None
        # One pattern for the two clients (playback and capture), which differ in one letter.
        prefix = os.path.commonprefix(names)
        return re.escape(prefix) + r"[^:]*"

    def other_windows(self):
        found = self.machine.xdotool("search", "--onlyvisible", "--name", ".").split()
        return [w for w in found if w != self.window and self.machine.xdotool("getwindowname", w) not in ("", "Default IME")]

    def gain_db(self, probe, frequency, seconds=2.0):
        for _ in range(4):
            result = subprocess.run([probe, self.client, str(frequency), "0.25", str(seconds)], capture_output=True,
                                    text=True, env=self.machine.env, timeout=60)
            expect(result.returncode == 0, f"tone probe failed: {result.stderr.strip()}")
            values = dict(item.split("=") for item in result.stdout.split())
            if float(values["measured_seconds"]) >= seconds / 4:
                return float(values["gain_db"])
        raise Failure(f"xruns left too little of every measurement ({result.stdout.strip()})")

    def close(self):
        width = int(dict(line.split("=") for line in self.machine.xdotool("getwindowgeometry", "--shell", self.window)
                         .splitlines() if "=" in line)["WIDTH"])
        self.machine.xdotool("mousemove", "--window", self.window, str(width - 15), "13", "click", "1")
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the exe did not quit after its close button was pressed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("prefix")
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    exe, prefix = os.path.abspath(args.exe), os.path.abspath(args.prefix)

    workdir = tempfile.mkdtemp(prefix="ferrowreck-wine-audio-")
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(ASOUNDRC)

    machine = Machine(workdir)
    env = dict(machine.env, HOME=home, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    settings = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "FerroWreck",
                            "FerroWreck.settings")
    passed, failed = 0, 0

    def scenario(name, run):
        nonlocal passed, failed
        try:
            run()
            print(f"ok: {name}", flush=True)
            passed += 1
        except (Failure, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {name}: {error}", flush=True)
            failed += 1
            for process in machine.processes[2:]:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            del machine.processes[2:]
            subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def fresh(values=None):
        if os.path.exists(settings):
            os.remove(settings)
        if values is not None:
            write_settings(settings, values)
        return WineApp(machine, exe, env, settings)

    def muted_first_start():
        app = fresh()
        gain = app.gain_db(args.probe, 1000)
        expect(gain < -100, f"input should be muted, but the output is at {gain:.1f} dB")
        expect(app.close() == 0, "the exe did not exit cleanly")
        text = open(settings, encoding="utf-8").read()
        expect('name="audioSetup"' in text and 'name="filterState"' in text, "device or state missing from the settings")

    def defaults():
        app = fresh({"shouldMuteInput": "0"})
        gain = app.gain_db(args.probe, 1000)
        expect(abs(gain - 3.01) <= 0.5, f"default gain is {gain:.2f} dB, not about +3 dB")
        expect(app.close() == 0, "the exe did not exit cleanly")

    def stored_state():
        blob = state_blob({"LOWPASS": 500, "DRYWETCRUSH": 0})
        app = fresh({"shouldMuteInput": "0", "filterState": juce_base64(blob)})
        gain = app.gain_db(args.probe, 8000)
        expect(gain <= -30, f"an 8 kHz tone through a 500 Hz low-pass is at {gain:.1f} dB")
        expect(app.close() == 0, "the exe did not exit cleanly")

    def reopened():
        app = WineApp(machine, exe, env, settings)  # the settings the last clean close wrote
        expect(not app.other_windows(), "a dialog appeared on a start with saved settings")
        gain = app.gain_db(args.probe, 8000)
        expect(gain <= -30, f"the saved state did not come back: an 8 kHz tone at {gain:.1f} dB")
        expect(app.close() == 0, "the exe did not exit cleanly")

    try:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, timeout=300, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        scenario("muted first start", muted_first_start)
        scenario("defaults, input unmuted: +3 dB", defaults)
        scenario("a stored state: low-pass 500 Hz", stored_state)
        scenario("the settings from a clean close reopen without a dialog", reopened)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            machine.stop()
        except Failure as error:
            print(f"FAILED: stopping the display and JACK: {error}")
            failed += 1
        if failed == 0:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"logs kept in {workdir}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
