#!/usr/bin/env python3
"""End-to-end tests of the real FerroWreck standalone app, run as a user would but headless.

Xvfb is the display, JACK's dummy backend (a real, clocked audio server) is the audio device,
each scenario gets a private HOME (so the settings file is its own), xdotool clicks and types,
and JackToneProbe plays a tone into the app's input while recording its output.

Every wait is on a condition with a bounded time-out; every process started here is stopped by PID.
Usage: standalone_e2e.py --app <FerroWreck binary> --probe <JackToneProbe binary> [scenario ...]
       standalone_e2e.py --app <FerroWreck binary> --probe <JackToneProbe binary> --screenshot <out.png>
(the second form takes the README's picture of the window, input unmuted, at the defaults)
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
STATE_MAGIC = 0x21324356
SETTINGS_KEYS = {"filterState", "audioSetup", "shouldMuteInput", "windowX", "windowY"}
SCREEN = (1280, 1024)
# The ALSA PCM that libasound2-plugins defines on JACK, as JUCE names it, and the JACK clients it
# opens for the app (one for playback, one for capture).
ALSA_JACK_PCM = "JACK Audio Connection Kit"
ALSA_JACK_CLIENTS = r"FerroWreck\.[PC]\.[0-9.]+"
# A PCM of our own on JACK with a one-channel input, listed by ALSA (and so by JUCE) by its hint.
ALSA_MONO_INPUT_PCM = "FerroWreck test: one-channel input"
ALSA_MONO_INPUT_RC = (f"pcm.fwmonoin {{ type jack playback_ports {{ 0 system:playback_1 1 system:playback_2 }} "
                      f"capture_ports {{ 0 system:capture_1 }} hint {{ show on description \"{ALSA_MONO_INPUT_PCM}\" }} }}\n")


class Failure(Exception):
    pass


def run_scenarios(scenarios, names, after_failure=None):
    """Runs the named scenarios one after another, each reported ok or FAILED with its reason (and
    a traceback for anything but a Failure); one scenario's failure does not stop the others.
    Returns how many passed and failed."""
    passed = failed = 0
    for name in names:
        started = time.monotonic()
        try:
            getattr(scenarios, name)()
            passed += 1
            print(f"ok: {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as error:
            failed += 1
            print(f"FAILED: {name}: {error}", flush=True)
            if not isinstance(error, Failure):
                traceback.print_exc()
            if after_failure:
                after_failure()
    return passed, failed


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.1)
    raise Failure(f"timed out after {timeout} s waiting for {what}")


# --- the saved state, as the app stores it -------------------------------------------------------

def juce_base64(data: bytes) -> str:
    """MemoryBlock::toBase64Encoding: '<size>.' then 6-bit groups, least significant bits first."""
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(chars))


def juce_unbase64(text: str) -> bytes:
    size, _, encoded = text.partition(".")
    bits = 0
    for i, c in enumerate(encoded):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def state_blob(params: dict) -> bytes:
    text = '<?xml version="1.0" encoding="UTF-8"?><FerroWreck>'
    text += "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in params.items()) + "</FerroWreck>"
    data = text.encode()
    return struct.pack("<II", STATE_MAGIC, len(data)) + data + b"\0"


def parse_state(blob: bytes) -> dict:
    magic, length = struct.unpack("<II", blob[:8])
    expect(magic == STATE_MAGIC, f"state has magic {magic:#x}")
    root = ET.fromstring(blob[8:8 + length].decode())
    expect(root.tag == "FerroWreck", f"state root is {root.tag}")
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


# --- the headless machine: display and audio server -----------------------------------------------

class Machine:
    def __init__(self, workdir, audio=True):
        self.workdir = workdir
        self.processes = []
        self.display = self._start_display()
        self.jack_name = f"ferrowreck-e2e-{os.getpid()}"
        self.env = dict(os.environ, DISPLAY=self.display, JACK_DEFAULT_SERVER=self.jack_name,
                        JACK_NO_START_SERVER="1")
        self.jackd = None
        if audio:
            self._start_jack()

    def _spawn(self, args, log_name, env=None):
        log = open(os.path.join(self.workdir, log_name), "wb")
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env)
        self.processes.append(process)
        return process

    def _start_display(self):
        for number in range(91, 140):
            if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                display = f":{number}"
                xvfb = self._spawn(["Xvfb", display, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                                   "xvfb.log")
                def ready():
                    expect(xvfb.poll() is None, "Xvfb exited")
                    return subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0
                wait_for(ready, 20, "the X display")
                return display
        raise Failure("no free X display number")

    def _start_jack(self):
        self.jackd = jackd = self._spawn(["jackd", "--no-realtime", "-n", self.jack_name, "-d", "dummy", "-r", "48000", "-p", "256",
                             "-C", "2", "-P", "2"], "jackd.log", self.env)
        def ready():
            expect(jackd.poll() is None, "jackd exited")
            return "system:playback_1" in self.jack_ports()
        wait_for(ready, 20, "the JACK server")

    def start_window_manager(self):
        """openbox on the display, once it manages it; returns its process."""
        wm = self._spawn(["openbox", "--sm-disable"], "openbox.log", self.env)
        wait_for(lambda: subprocess.run(["wmctrl", "-m"], capture_output=True, env=self.env).returncode == 0,
                 20, "openbox to manage the display")
        return wm

    def jack_ports(self):
        result = subprocess.run(["jack_lsp"], capture_output=True, text=True, env=self.env, timeout=10)
        return result.stdout.split() if result.returncode == 0 else []

    def tone_gain_db(self, probe, client, frequency, seconds=2.0, port=None):
        """Plays a tone into the client's inputs and returns the level of what comes out (of its
        first output port, or the one named), in dB. The probe leaves out what it recorded round an
        xrun (a late cycle on a loaded machine leaves a gap there, and the glitch's energy would
        count as signal); a measurement left with less than a quarter of its length is taken again."""
        for _ in range(4):
            result = subprocess.run([probe, client, str(frequency), "0.25", str(seconds), *([port] if port else [])],
                                    capture_output=True, text=True, env=self.env, timeout=60)
            expect(result.returncode == 0, f"tone probe failed: {result.stderr.strip()}")
            values = dict(item.split("=") for item in result.stdout.split())
            if float(values["measured_seconds"]) >= seconds / 4:
                return float(values["gain_db"])
        raise Failure(f"xruns left too little of every measurement of a {frequency} Hz tone "
                      f"through {client} ({result.stdout.strip()})")

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.env, timeout=10)
        return result.stdout.strip() if result.returncode == 0 else ""

    def embedded_window(self, title, size="570x400"):
        """A window of this size that another X client put inside the top-level window with this
        title (a plugin's editor in its host's window; another client's windows have another
        resource-id base): (id, x, y on the screen), or None."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, env=self.env).stdout
        top = re.search(rf"^\s+(0x[0-9a-f]+) \"{re.escape(title)}\".*$", tree, re.M)
        if not top:
            return None
        for match in re.finditer(rf"^(\s+)(0x[0-9a-f]+) .*?{size}\+0\+0\s+\+(-?\d+)\+(-?\d+)", tree[top.end():], re.M):
            if int(match.group(2), 16) >> 20 != int(top.group(1), 16) >> 20:
                return match.group(2), int(match.group(3)), int(match.group(4))
        return None

    def stop(self):
        """Stops every process, newest first. jackd gets time to close its clients and free its slot
        in JACK's machine-wide server registry (8 slots: a jackd killed hard keeps one, and once all
        are taken no jackd starts); one that has to be killed, or leaves its files, is reported."""
        problem = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(30 if process is self.jackd else 5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    if process is self.jackd:
                        problem = "jackd did not stop within 30 s of SIGTERM and was killed"
        if self.jackd is not None:
            left = [f for f in os.listdir("/dev/shm") if f.startswith("jack_") and f"_{self.jack_name}_" in f + "_"]
            if left and problem is None:
                problem = "jackd left its files behind: " + " ".join(left)
            for name in left:
                os.remove(os.path.join("/dev/shm", name))
        if problem:
            raise Failure(problem)


# --- the app ------------------------------------------------------------------------------------

class App:
    def __init__(self, machine, binary, home, settings=None, client="FerroWreck"):
        self.machine = machine
        self.home = home
        self.settings_file = os.path.join(home, ".config", "FerroWreck.settings")
        if settings is not None:
            write_settings(self.settings_file, settings)
        env = dict(machine.env, HOME=home)
        log = open(os.path.join(home, "app.log"), "ab")
        self.process = subprocess.Popen([binary], stdout=log, stderr=subprocess.STDOUT, env=env)
        machine.processes.append(self.process)
        self.window = wait_for(self._find_window, 30, 'a window titled "FerroWreck"')
        # The app's own JACK client, or the clients of the ALSA "jack" PCM it plays through.
        try:
            wait_for(lambda: any(re.match(client + ":", p) for p in machine.jack_ports()), 20, f"JACK ports of {client}")
        except Failure as failure:
            raise Failure(f"{failure} (JACK has: {' '.join(machine.jack_ports())})") from None

    def _find_window(self):
        expect(self.process.poll() is None, f"the app exited with {self.process.returncode}")
        found = self.machine.xdotool("search", "--onlyvisible", "--name", "^FerroWreck$").split()
        return found[0] if found else None

    def geometry(self):
        out = self.machine.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=") for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def visible_windows(self):
        return self.machine.xdotool("search", "--onlyvisible", "--name", ".").split()

    def click(self, x, y):
        self.machine.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def drag(self, x, y, dy):
        self.machine.xdotool("mousemove", "--window", self.window, str(x), str(y), "mousedown", "1")
        steps = 12
        for step in range(1, steps + 1):
            self.machine.xdotool("mousemove", "--window", self.window, str(x), str(y + dy * step // steps))
            time.sleep(0.03)
        self.machine.xdotool("mouseup", "1")

    def other_windows(self):
        return [w for w in self.visible_windows() if w != self.window]

    def choose_option(self, item):
        """Opens the Options menu and picks its item-th entry (1-based) with the keyboard."""
        for _ in range(5):
            self.click(1 + 38, 14)
            menu = wait_for(self.other_windows, 10, "the Options menu")[0]
            # The menu opens under the pointer, which may highlight its first item. Move the pointer
            # away, then Up (to the last item) and Down (wrapping to the first) start from item 1
            # whether or not anything was highlighted.
            self.machine.xdotool("mousemove", "0", "0")
            time.sleep(0.5)
            self.machine.xdotool("key", "--delay", "50", "--window", menu, "Up", "Down", *(["Down"] * (item - 1)))
            time.sleep(0.2)
            self.machine.xdotool("key", "--window", menu, "Return")
            try:
                return wait_for(lambda: menu not in self.visible_windows(), 3, "the menu to close")
            except Failure:  # the keys came before the menu had the focus: start again
                self.machine.xdotool("key", "--window", menu, "Escape")
                wait_for(lambda: menu not in self.visible_windows(), 5, "the menu to close")
                time.sleep(0.5)
        raise Failure(f"could not choose item {item} of the Options menu")

    def wait_for_window(self, title):
        return wait_for(lambda: [w for w in self.other_windows() if self.machine.xdotool("getwindowname", w) == title],
                        15, f'a window titled "{title}"')[0]

    def confirm(self, title, key="Return"):
        """Waits for the window with this title and presses the key in it until it goes away (a key
        pressed before the window has the keyboard focus is lost, so one press is not enough). Each
        press gets 3 s to close the window: a file chooser that loads a file on a busy machine can
        take over 1.5 s, and a key pressed again then answers the box the load brought up (an
        error the test waits for) before anyone sees it."""
        dialog = self.wait_for_window(title)
        for _ in range(20):
            self.machine.xdotool("mousemove", "--window", dialog, "20", "10")
            self.machine.xdotool("key", key)
            try:
                return wait_for(lambda: dialog not in self.visible_windows(), 3.0, f'"{title}" to close')
            except Failure:
                continue
        raise Failure(f'"{title}" did not close on {key}')

    def close(self):
        """Presses the window's close button and waits for the app to quit; returns its exit code."""
        _, _, width, _ = self.geometry()
        self.click(width - 15, 13)
        return self.exit_code("after its close button was pressed")

    def exit_code(self, after):
        """Waits up to 30 s for the app to quit and returns its exit code; kills it and fails if not."""
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure(f"the app did not quit {after}")

    def settings(self):
        return read_settings(self.settings_file)


def write_settings(path, values):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    root = ET.Element("PROPERTIES")
    for name, value in values.items():
        ET.SubElement(root, "VALUE", name=name, val=str(value))
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def read_settings(path):
    expect(os.path.exists(path), f"no settings file at {path}")
    return {v.get("name"): v.get("val") for v in ET.parse(path).getroot().iter("VALUE")}


# --- scenarios ----------------------------------------------------------------------------------

class Scenarios:
    def __init__(self, machine, app_binary, probe_binary, workdir):
        self.machine, self.app_binary, self.probe_binary, self.workdir = machine, app_binary, probe_binary, workdir

    def home(self):
        return tempfile.mkdtemp(prefix="home-", dir=self.workdir)

    def launch(self, home=None, settings=None, client="FerroWreck"):
        return App(self.machine, self.app_binary, home or self.home(), settings, client)

    def gain_db(self, frequency, seconds=2.0, client="FerroWreck", port=None):
        """Plays a tone into the app's inputs and returns the level of what comes out (of its first
        output port, or the one named), in dB."""
        return self.machine.tone_gain_db(self.probe_binary, client, frequency, seconds, port)

    @staticmethod
    def unmuted(**more):
        return {"shouldMuteInput": "0", **more}

    # First launch: a centred window, input muted, and a settings file after a clean close.
    def first_launch(self):
        app = self.launch()
        x, y, width, height = app.geometry()
        expect(abs(x - (SCREEN[0] - width) // 2) <= 1 and abs(y - (SCREEN[1] - height) // 2) <= 1,
               f"window at {x},{y} ({width}x{height}) is not centred")
        gain = self.gain_db(1000)
        expect(gain < -100, f"input should be muted, but the output is at {gain:.1f} dB")
        expect(app.close() == 0, "the app did not exit cleanly")
        settings = app.settings()
        expect(SETTINGS_KEYS <= settings.keys(), f"settings keys are {sorted(settings)}")
        expect(settings["shouldMuteInput"] == "1", "input should stay muted")
        state = parse_state(juce_unbase64(settings["filterState"]))
        defaults = {"WOW": 0.0, "FLUTTER": 0.0, "BITCRUSHER": 1.0, "RATECRUSH": 0.0075, "DRYWETCRUSH": 0.5, "LOWPASS": 22000.0}
        expect(state.keys() == defaults.keys() and all(abs(state[k] - v) < 1e-6 for k, v in defaults.items()),
               f"saved state is {state}")

    # With input unmuted, the defaults make the tone about 3 dB louder, on both sides: the app's one
    # output plays on the device's first two.
    def unmuted_defaults(self):
        app = self.launch(settings=self.unmuted())
        for port in ("out_1", "out_2"):
            gain = self.gain_db(1000, port=port)
            expect(abs(gain - 3.01) <= 0.5, f"default gain on {port} is {gain:.2f} dB, not about +3 dB")
        expect(app.close() == 0, "the app did not exit cleanly")

    # A stored state reaches the processor: a 500 Hz low-pass takes a 5 kHz tone down by 30 dB or more.
    def restored_state(self):
        blob = state_blob({"LOWPASS": 500, "DRYWETCRUSH": 0})
        app = self.launch(settings=self.unmuted(filterState=juce_base64(blob)))
        gain = self.gain_db(5000)
        expect(gain <= -30, f"5 kHz through a 500 Hz low-pass comes out at {gain:.1f} dB")
        expect(app.close() == 0, "the app did not exit cleanly")
        state = parse_state(juce_unbase64(app.settings()["filterState"]))
        expect(state["LOWPASS"] == 500 and state["DRYWETCRUSH"] == 0, f"state after close is {state}")

    # A knob turned in the window is saved at close, and also within seconds if the app is then
    # killed (a crash, a power cut): either way it is in the settings file and heard after a restart.
    def state_survives_restart(self):
        for ending in ("close", "kill"):
            home = self.home()
            app = self.launch(home, settings=self.unmuted())
            # The low-pass knob's centre in window pixels (1-pixel border, 26-pixel title bar, no mute bar).
            app.drag(1 + 391, 27 + 188, 300)
            if ending == "close":
                expect(app.close() == 0, "the app did not exit cleanly")
            else:
                time.sleep(5)  # the state is taken within half a second, the file written 3 s later
                app.process.kill()
                app.process.wait(10)
            cutoff = parse_state(juce_unbase64(app.settings()["filterState"]))["LOWPASS"]
            expect(cutoff < 100, f"after a {ending}, the settings file holds the low-pass at {cutoff} Hz")

            again = self.launch(home)
            gain = self.gain_db(5000)
            expect(gain <= -30, f"after a {ending} and a restart 5 kHz comes out at {gain:.1f} dB: the turn was lost")
            expect(again.close() == 0, "the app did not exit cleanly")

    # A second copy on the same settings file says so and saves nothing: the first copy's turn,
    # saved as it quit, is still there after the second (which never turned it) quits later.
    def second_copy(self):
        home = self.home()
        first = self.launch(home, settings=self.unmuted())
        second = subprocess.Popen([self.app_binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=dict(self.machine.env, HOME=home))
        self.machine.processes.append(second)
        first.confirm("FerroWreck is already running")
        # Both windows open where the settings put them: the first is raised above the second.
        time.sleep(0.5)
        self.machine.xdotool("windowraise", first.window)
        time.sleep(0.5)
        first.drag(1 + 391, 27 + 188, 300)
        expect(first.close() == 0, "the first copy did not exit cleanly")
        second.send_signal(signal.SIGTERM)
        expect(second.wait(30) == 0, "the second copy did not exit cleanly")
        cutoff = parse_state(juce_unbase64(first.settings()["filterState"]))["LOWPASS"]
        expect(cutoff < 100, f"the second copy's quit overwrote the first's turn: the low-pass is at {cutoff} Hz")

    # Settings that cannot be written (here HOME's .config is a file) are said once, and the app
    # runs on.
    def unwritable_settings(self):
        home = self.home()
        with open(os.path.join(home, ".config"), "w") as f:
            f.write("not a folder\n")
        app = self.launch(home)
        app.confirm("Settings cannot be saved")
        expect(app.close() == 0, "the app did not exit cleanly")

    # SIGTERM (a session ending, a service manager, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal
    # gone) quit the app as its close button does: a knob turned just before is saved, and the
    # device is closed (its JACK ports go).
    def quits_on_signals(self):
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            app = self.launch(settings=self.unmuted())
            app.drag(1 + 391, 27 + 188, 300)
            app.process.send_signal(getattr(signal, name))
            code = app.exit_code(f"within 30 s of {name}")
            expect(code == 0, f"{name}: the app exited with {code}")
            expect(not any(p.startswith("FerroWreck:") for p in self.machine.jack_ports()), f"{name}: the app's JACK ports stayed")
            cutoff = parse_state(juce_unbase64(app.settings()["filterState"]))["LOWPASS"]
            expect(cutoff < 100, f"{name}: the low-pass turned down before the signal was saved at {cutoff} Hz")

    # A window manager's close (Alt+F4, a taskbar's Close) asks the app to quit, and it does, saving
    # its settings, even when the app started before the window manager (the X server then had no
    # WM_DELETE_WINDOW until the app made it).
    def window_manager_close(self):
        app = self.launch()
        protocols = subprocess.run(["xprop", "-id", app.window, "WM_PROTOCOLS"], capture_output=True, text=True,
                                   env=self.machine.env).stdout
        expect("WM_DELETE_WINDOW" in protocols, f"the window's WM_PROTOCOLS: {protocols.strip()}")
        wm = self.machine.start_window_manager()
        try:
            subprocess.run(["wmctrl", "-i", "-c", app.window], check=True, env=self.machine.env, timeout=10)
            code = app.exit_code("when the window manager closed its window")
            expect(code == 0, f"closed by the window manager, the app exited with {code} (killed, not asked?)")
            settings = app.settings()
            expect(SETTINGS_KEYS <= settings.keys(), f"settings keys after the close are {sorted(settings)}")
        finally:
            wm.terminate()
            wm.wait(10)

    # A corrupt stored state starts the app at its defaults, with no message and no crash.
    def corrupt_state(self):
        good = juce_base64(state_blob({"LOWPASS": 500}))
        wrong_magic = b"XXXX" + state_blob({"LOWPASS": 500})[4:]
        cases = {
            "bad base64": "12.!!not base64!!",
            "wrong magic": juce_base64(wrong_magic),
            "truncated": juce_base64(state_blob({"LOWPASS": 500})[:40]),
            "not a number": "x" + good,
        }
        # These used to crash JUCE's decoder (a size it trusted) or hang its XML parser; the app
        # now sets them aside under "filterStateUnreadable".
        loop = '<?xml version="1.0" encoding="UTF-8"?><FerroWreck><?x?>text</FerroWreck>'.encode()
        set_aside = {
            "negative size": "-1.abcd",
            "huge size": "2000000000.abcd",
        }
        cases.update(set_aside)
        cases["instruction inside the document"] = juce_base64(struct.pack("<II", STATE_MAGIC, len(loop)) + loop + b"\0")
        for name, value in cases.items():
            app = self.launch(settings=self.unmuted(filterState=value))
            gain = self.gain_db(1000)
            expect(abs(gain - 3.01) <= 0.5, f"{name}: gain is {gain:.2f} dB, not the defaults' +3 dB")
            expect(app.visible_windows() == [app.window], f"{name}: more windows than the app's own are showing")
            expect(app.close() == 0, f"{name}: the app did not exit cleanly")
            if name in set_aside:
                kept = app.settings().get("filterStateUnreadable")
                expect(kept == value, f"{name}: the unreadable state was not kept aside (found {kept!r})")

    # The stored window position is used, clamped onto the screen; -100 means none (centred).
    def window_placement(self):
        cases = [((100, 60), lambda x, y, w, h: (x, y) == (100, 60)),
                 ((5000, 5000), lambda x, y, w, h: x + w <= SCREEN[0] and y + h <= SCREEN[1]),
                 ((-100, 60), lambda x, y, w, h: abs(x - (SCREEN[0] - w) // 2) <= 1)]
        for (wx, wy), placed in cases:
            app = self.launch(settings={"windowX": wx, "windowY": wy})
            geometry = app.geometry()
            expect(placed(*geometry), f"stored position {wx},{wy} placed the window at {geometry}")
            expect(app.close() == 0, "the app did not exit cleanly")

    # Options > "Reset to default state" brings back the defaults, and quitting saves them.
    def reset_to_defaults(self):
        app = self.launch(settings=self.unmuted(filterState=juce_base64(state_blob({"LOWPASS": 500}))))
        expect(self.gain_db(5000) <= -30, "the stored low-pass was not applied")
        app.choose_option(4)
        wait_for(lambda: "FerroWreck:out_1" in self.machine.jack_ports(), 10, "the app's ports")
        gain = self.gain_db(1000)
        expect(abs(gain - 3.01) <= 0.5, f"after a reset the gain is {gain:.2f} dB, not the defaults' +3 dB")
        expect(app.close() == 0, "the app did not exit cleanly")
        state = parse_state(juce_unbase64(app.settings()["filterState"]))
        expect(state["LOWPASS"] == 22000, f"after reset and quit the saved state is {state}")

    # The Options menu's first item opens the Audio/MIDI settings; Escape closes them.
    def audio_settings_dialog(self):
        app = self.launch()
        app.choose_option(1)
        app.confirm("Audio/MIDI Settings", "Escape")
        expect(app.close() == 0, "the app did not exit cleanly")

    # The device matrix: JACK itself, and ALSA devices with different channel limits, as JUCE
    # lists them: the "jack" PCM of libasound2-plugins takes no fewer than two channels each way
    # (asked for one input, JUCE's ALSA device reports two active and calls back with one), and a PCM
    # of our own on JACK with a one-channel input and two outputs. Each with the app's own
    # one-in/one-out default and with two in and two out chosen: the app plays on, at +3 dB, and
    # keeps the device for the next start.
    def device_matrix(self):
        devices = (("JACK", "system", None, "FerroWreck"), ("ALSA", ALSA_JACK_PCM, None, ALSA_JACK_CLIENTS),
                   ("ALSA", ALSA_MONO_INPUT_PCM, ALSA_MONO_INPUT_RC, ALSA_JACK_CLIENTS))
        for kind, device, asoundrc, client in devices:
            for ins, outs in ((1, 1), (2, 2)):
                what = f"{ins} in / {outs} out on {kind} \"{device}\""
                home = self.home()
                if asoundrc:
                    with open(os.path.join(home, ".asoundrc"), "w") as f:
                        f.write(asoundrc)
                setup = (f'<DEVICESETUP deviceType="{kind}" audioOutputDeviceName="{device}" '
                         f'audioInputDeviceName="{device}" audioDeviceRate="48000" audioDeviceBufferSize="512" '
                         f'audioDeviceInChans="{(1 << ins) - 1:b}" audioDeviceOutChans="{(1 << outs) - 1:b}"/>')
                app = self.launch(home, settings=self.unmuted(audioSetup=setup), client=client)
                gain = self.gain_db(1000, client=client)
                expect(abs(gain - 3.01) <= 0.5, f"{what}: {gain:.2f} dB, not about +3 dB")
                expect(not app.other_windows(), f"{what}: the app showed a message (the device did not open)")
                expect(app.close() == 0, f"{what}: the app did not exit cleanly")
                # The device setup is kept as an XML element of its own.
                kept = ET.parse(app.settings_file).getroot().find("VALUE[@name='audioSetup']/DEVICESETUP")
                expect(kept is not None and kept.get("audioOutputDeviceName") == device,
                       f"{what}: the chosen device was not kept: {None if kept is None else kept.attrib}")

    # A saved device that cannot be opened: the app says so, offers the device dialog, and plays on
    # (here through JACK, as nothing else was chosen).
    def saved_device_missing(self):
        setup = ('<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Unplugged Interface" '
                 'audioInputDeviceName="Unplugged Interface" audioDeviceInChans="1" audioDeviceOutChans="1"/>')
        app = self.launch(settings=self.unmuted(audioSetup=setup))
        app.confirm("Audio device", "Return")
        app.confirm("Audio/MIDI Settings", "Escape")
        gain = self.gain_db(1000)
        expect(abs(gain - 3.01) <= 0.5, f"after the message the app plays at {gain:.2f} dB, not about +3 dB")
        expect(app.close() == 0, "the app did not exit cleanly")

    # Save and load state files; unwritable and unreadable files raise their warning boxes.
    def state_files(self):
        home = self.home()
        folder = os.path.join(home, "states")
        os.makedirs(folder)
        saved = os.path.join(folder, "saved.fwstate")
        app = self.launch(home, settings=self.unmuted(lastStateFile=saved,
                                                      filterState=juce_base64(state_blob({"WOW": 12.5}))))
        app.choose_option(2)  # "Save current state...", starting at the last state file
        app.confirm("Save current state")
        wait_for(lambda: os.path.exists(saved), 10, "the saved state file")
        expect(parse_state(open(saved, "rb").read())["WOW"] == 12.5, "the state file does not hold the state")

        loaded = os.path.join(folder, "low-pass.fwstate")
        with open(loaded, "wb") as f:
            f.write(state_blob({"LOWPASS": 500, "DRYWETCRUSH": 0}))
        expect(app.close() == 0, "the app did not exit cleanly")
        expect(app.settings().get("lastStateFile") == saved, "the chosen file was not remembered")

        app = self.launch(home, settings={**app.settings(), "lastStateFile": loaded})
        app.choose_option(3)  # "Load a saved state..."
        app.confirm("Load a saved state")
        wait_for(lambda: self.gain_db(5000, 1.0) <= -30, 15, "the loaded low-pass state to be heard")

        # A file that reads short (its size says 0 bytes) cannot be loaded; the state stays as it was.
        app.close()
        app = self.launch(home, settings={**app.settings(), "lastStateFile": "/proc/version"})
        app.choose_option(3)
        app.confirm("Load a saved state")
        app.confirm("Error whilst loading")
        expect(self.gain_db(5000) <= -30, "a failed load changed the state")

        # Files that read whole but hold no state (empty, cut short, not a state at all): a box,
        # and the state stays as it was.
        for name, content in (("empty", b""), ("cut", state_blob({"LOWPASS": 22000})[:30]), ("text", b"hello\n")):
            damaged = os.path.join(folder, f"{name}.fwstate")
            with open(damaged, "wb") as f:
                f.write(content)
            app.close()
            app = self.launch(home, settings={**app.settings(), "lastStateFile": damaged})
            app.choose_option(3)
            app.confirm("Load a saved state")
            app.confirm("Error whilst loading")
            expect(self.gain_db(5000) <= -30, f"loading the {name} state file changed the state")

        # A file that cannot be written.
        app.close()
        app = self.launch(home, settings={**app.settings(), "lastStateFile": "/proc/ferrowreck-state"})
        app.choose_option(2)
        app.confirm("Save current state")
        app.confirm("Error whilst saving")
        expect(app.close() == 0, "the app did not exit cleanly")


def screenshot(args):
    """The window as a new user first sees it (no settings yet: the input muted, the yellow bar
    saying so), for the README."""
    workdir = tempfile.mkdtemp(prefix="ferrowreck-shot-")
    machine = Machine(workdir)
    try:
        app = App(machine, os.path.abspath(args.app), workdir)
        time.sleep(1)  # let the first paint land
        shot = os.path.join(workdir, "shot.png") if args.check_screenshot else os.path.abspath(args.screenshot)
        subprocess.run(["import", "-window", app.window, shot], env=machine.env, check=True)
        status = app.close()
        if not args.check_screenshot:
            return status
        # The picture the README shows must be this one (a few pixels may differ in antialiasing).
        compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "5%", shot, args.check_screenshot, "null:"],
                                  capture_output=True, text=True)
        differing = compared.stderr.strip()
        width, height = (int(v) for v in subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True,
                                                        text=True, check=True).stdout.split())
        same = compared.returncode in (0, 1) and differing.replace(".", "").isdigit() \
            and float(differing) <= 0.01 * width * height
        print(("ok    " if same else "FAIL  ") + f"{args.check_screenshot} is the app's window as it first opens "
              f"({differing} of {width * height} pixels differ)")
        if not same:
            print("      to update it: " + " ".join([sys.executable, os.path.abspath(__file__), "--app", args.app,
                                                  "--probe", args.probe, "--screenshot", args.check_screenshot]))
        return status if same else 1
    finally:
        machine.stop()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--screenshot", help="save the window as it first opens to this file")
    parser.add_argument("--check-screenshot", help="fail unless this file shows the window as it first opens")
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()
    if args.screenshot or args.check_screenshot:
        return screenshot(args)

    workdir = tempfile.mkdtemp(prefix="ferrowreck-e2e-")
    machine = None
    passed, failed = 0, 0
    try:
        machine = Machine(workdir)
        scenarios = Scenarios(machine, os.path.abspath(args.app), os.path.abspath(args.probe), workdir)
        names = args.scenarios or [n for n in vars(Scenarios) if not n.startswith("_")
                                   and callable(getattr(Scenarios, n)) and n not in ("home", "launch", "gain_db", "unmuted")]

        def stop_leftovers():
            for process in machine.processes[2:]:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            del machine.processes[2:]

        passed, failed = run_scenarios(scenarios, names, after_failure=stop_leftovers)
    finally:
        if machine is not None:
            try:
                machine.stop()
            except Failure as error:
                failed += 1
                print(f"FAILED: stopping the display and JACK: {error}", flush=True)
        if failed == 0:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"logs kept in {workdir}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
