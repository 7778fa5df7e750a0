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
  - the settings written on a clean close are reopened on the next start without a dialog;
  - a close request to every window (as taskkill without /f sends), hidden ones first, quits
    cleanly, settings saved;
  - a saved device that is missing, and each device type JUCE offers: audio, or a message and the
    default device, never a crash.

Usage: wine_audio.py <FerroWreck.exe> <wine prefix folder (created on first use, then reused)>
                     --probe <JackToneProbe> --device-list <FerroWreckDeviceList.exe>
                     --close-windows <FerroWreckCloseWindows.exe>
"""

import argparse
import getpass
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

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
        self.client = None

    def wait_for_audio(self):
        """Waits for wine's ALSA clients (the jack PCM's playback and capture clients) on JACK."""
        self.client = wait_for(self._client, 60, "the exe's JACK ports")
        return self

    def device_message(self, timeout):
        """The window of the app's "Audio device" message, if one appears within the timeout."""
        try:
            return wait_for(lambda: [w for w in self.other_windows()
                                     if self.machine.xdotool("getwindowname", w) == "Audio device"], timeout,
                            "a message")[0]
        except Failure:
            return None

    def device_outcome(self, timeout=120):
        """Returns the "Audio device" message's window if the app shows one, or None once audio runs
        with no message. The app shows its message just after its device is open, whether that is
        the device asked for or the default it fell back to, so audio without a message for a few
        seconds means the device asked for opened. (Trying a device that fails can take wine tens of
        seconds.)"""
        deadline, audio_since = time.monotonic() + timeout, None
        while time.monotonic() < deadline:
            expect(self.process.poll() is None, f"the exe exited with {self.process.returncode}")
            message = self.device_message(0.5)
            if message:
                return message
            if audio_since is None and self._client():
                audio_since = time.monotonic()
            if audio_since is not None and time.monotonic() - audio_since > 5:
                return None
        raise Failure(f"neither audio nor a message within {timeout} s")

    def dismiss(self, window, key):
        for _ in range(20):
            self.machine.xdotool("mousemove", "--window", window, "20", "10")
            self.machine.xdotool("key", key)
            try:
                return wait_for(lambda: window not in self.machine.xdotool("search", "--onlyvisible", "--name", ".")
                                .split(), 1.5, "the message to close")
            except Failure:
                continue
        raise Failure(f"the message did not close on {key}")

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
        if self.client is None:
            self.wait_for_audio()
        return self.machine.tone_gain_db(probe, self.client, frequency, seconds)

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
    parser.add_argument("--device-list", required=True, help="FerroWreckDeviceList.exe")
    parser.add_argument("--close-windows", required=True, help="FerroWreckCloseWindows.exe")
    parser.add_argument("--only", help="run only the scenarios whose name contains this")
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
        if args.only and args.only not in name:
            return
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
        app = WineApp(machine, exe, env, settings).wait_for_audio()  # the settings the last clean close wrote
        expect(not app.other_windows(), "a dialog appeared on a start with saved settings")
        gain = app.gain_db(args.probe, 8000)
        expect(gain <= -30, f"the saved state did not come back: an 8 kHz tone at {gain:.1f} dB")
        expect(app.close() == 0, "the exe did not exit cleanly")

    def setup(kind, output, input_):
        return ET.tostring(ET.Element("DEVICESETUP", deviceType=kind, audioOutputDeviceName=output,
                                      audioInputDeviceName=input_), encoding="unicode")

    def plays_after_message(app, what):
        """The app shows its device message and runs on; dismissed, it plays through the default device."""
        message = app.device_outcome()
        expect(message is not None, f"{what}: audio, but no message")
        app.dismiss(message, "Escape")
        expect(app.process.poll() is None, f"{what}: the exe exited after its message")
        gain = app.gain_db(args.probe, 1000)
        expect(abs(gain - 3.01) <= 0.5, f"{what}: after the message the exe plays at {gain:.2f} dB, not about +3 dB")
        return gain

    # Each device type JUCE offers, chosen in the settings with its first devices: the exe plays at
    # +3 dB, or says why the device did not open and plays on through the default device. The types
    # known to work under wine ("Windows Audio", "DirectSound") must play.
    def every_device_type():
        listing = subprocess.run(["wine", args.device_list], env=env, capture_output=True, text=True, timeout=120)
        devices = {}
        for line in listing.stdout.splitlines():
            kind, direction, name = line.rstrip("\r").split("\t")
            devices.setdefault(kind, {"out": [], "in": []})[direction].append(name)
        expect(devices.get("Windows Audio", {}).get("out") and devices.get("DirectSound", {}).get("out"),
               f"wine offers no Windows Audio or DirectSound output: {listing.stdout!r} {listing.stderr.strip()}")
        for kind, names in devices.items():
            what = f'"{kind}"'
            app = fresh({"shouldMuteInput": "0",
                         "audioSetup": setup(kind, (names["out"] or [""])[0], (names["in"] or [""])[0])})
            message = app.device_outcome()
            if message is None:
                gain = app.gain_db(args.probe, 1000)
                expect(abs(gain - 3.01) <= 0.5, f"{what}: {gain:.2f} dB, not about +3 dB")
                expect(not app.other_windows(), f"{what}: a message appeared while the device played")
                print(f"  {what}: plays at {gain:+.2f} dB", flush=True)
            else:
                expect(kind not in ("Windows Audio", "DirectSound"), f"{what}: did not open")
                gain = plays_after_message(app, what)
                print(f"  {what}: did not open, said so, then played through the default at {gain:+.2f} dB",
                      flush=True)
            expect(app.close() == 0, f"{what}: the exe did not exit cleanly")

    # A saved device that is no longer there: a message, then audio through the default device.
    def saved_device_missing():
        app = fresh({"shouldMuteInput": "0", "audioSetup": setup("Windows Audio", "Unplugged Interface",
                                                                 "Unplugged Interface")})
        plays_after_message(app, "a missing device")
        expect(app.close() == 0, "the exe did not exit cleanly")

    # A close request (WM_CLOSE) to every top-level window, as taskkill without /f or an installer
    # sends it, the hidden ones first: the exe quits cleanly, settings saved.
    def close_request():
        app = fresh().wait_for_audio()
        result = subprocess.run(["wine", args.close_windows, os.path.basename(exe)], env=env, capture_output=True,
                                text=True, timeout=60)
        expect(result.returncode == 0, f"no close requests sent: {result.stdout.strip()} {result.stderr.strip()}")
        print(f"  {result.stdout.strip()}", flush=True)
        try:
            code = app.process.wait(60)
        except subprocess.TimeoutExpired:
            app.process.kill()
            raise Failure("the exe kept running after a close request to its windows")
        expect(code == 0, f"the exe exited with {code} after a close request")
        text = open(settings, encoding="utf-8").read() if os.path.exists(settings) else ""
        expect('name="audioSetup"' in text and 'name="filterState"' in text,
               "the settings were not saved on a close request")

    try:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, timeout=300, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        scenario("muted first start", muted_first_start)
        scenario("defaults, input unmuted: +3 dB", defaults)
        scenario("a stored state: low-pass 500 Hz", stored_state)
        scenario("the settings from a clean close reopen without a dialog", reopened)
        scenario("a close request to every window quits, settings saved", close_request)
        scenario("a saved device that is missing: a message, then the default device", saved_device_missing)
        scenario("every device type: audio, or a message and the default device", every_device_type)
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
