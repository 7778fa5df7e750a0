#!/usr/bin/env python3
"""FerroWreck's LV2 in Audacity 3.2 (Debian's audacity), headless on a virtual display, driven
through Audacity's scripting pipe (mod-script-pipe), in a private HOME.

Audacity registers the plugin on a first start (with the scripting module still off, as the scan's
helper processes would otherwise take the pipe), then starts again with the module on. Each case
imports a stereo 48 kHz tone, applies FerroWreck, exports a WAV and measures it:
  - "<Current Settings>": the settings Audacity itself saved for FerroWreck when it registered it
    (all knobs at their defaults, written with 8 significant digits), which must load;
  - a user preset with the low-pass at 500 Hz and dry/wet at 0, Audacity's way of passing port
    values to an LV2 effect from a script;
  - a user preset with every knob at a documented end, as the README writes the values.
Each output's level is checked against the expected figure, and its first 20 ms against what our
renderer (which sets its knobs before it starts) makes of the same file.

Usage: audacity_host.py --bundle-dir <folder holding FerroWreck.lv2> --render <ferrowreck-render>
"""

import argparse
import base64
import os
import queue
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

from hostaudio import (DEFAULTS_GAIN_DB, channel_levels, describe_peaks, gain_db, largest_difference,
                       lowpass_gain_db, read_channels, start_peaks, write_tone)

RATE = 48000
MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
# Audacity's settings group for an LV2 effect: "Effect_LV2_<vendor>_<name>".
SETTINGS_GROUP = base64.b64encode(b"Effect_LV2_FerroWreck_FerroWreck").decode().replace("=", "\\=")
COMMAND = "Ferrowreck:"  # the effect's name with its first letter capitalised
ANSWER_SECONDS = 60
PIPE_TO, PIPE_FROM = f"/tmp/audacity_script_pipe.to.{os.getuid()}", f"/tmp/audacity_script_pipe.from.{os.getuid()}"

results = []


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


class Audacity:
    """One Audacity process on its own virtual display."""

    def __init__(self, work, env, log_name):
        self.work, self.env = work, env
        self.log = open(os.path.join(work, log_name), "wb")
        self.process = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "audacity"],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        self.to_pipe = self.from_pipe = None
        self.lines = queue.Queue()

    def connect(self, seconds=60):
        """Waits for the scripting pipe's two FIFOs (the module makes the answer FIFO once the
        command FIFO has a writer), then for the main window to answer on them. A command that
        arrives before the main window exists is never answered, so a numbered message is sent
        until one comes back."""
        deadline = time.time() + seconds

        def wait_for_fifo(path):
            while not (os.path.exists(path) and stat.S_ISFIFO(os.stat(path).st_mode)):
                if time.time() > deadline or self.process.poll() is not None:
                    return False
                time.sleep(0.2)
            return True

        if not wait_for_fifo(PIPE_TO):
            return False
        self.to_pipe = open(PIPE_TO, "w")
        if not wait_for_fifo(PIPE_FROM):
            return False
        self.from_pipe = open(PIPE_FROM, "r")
        threading.Thread(target=self.read_answers, daemon=True).start()

        for attempt in range(1, 1000):
            if time.time() > deadline:
                return False
            answer = self.send(f"Message: Text=ready{attempt}", 3)
            while answer is not None and f"ready{attempt}" not in answer:
                answer = self.receive(3)  # a late answer to an earlier message
            if answer is not None:
                return True
        return False

    def read_answers(self):
        for line in iter(self.from_pipe.readline, ""):
            self.lines.put(line)

    def receive(self, seconds):
        """One answer: its lines up to "BatchCommand finished: ..." (then an empty line)."""
        deadline = time.time() + seconds
        answer = []
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                return None
            if line == "\n" and not answer:
                continue
            answer.append(line)
            if line.startswith("BatchCommand finished:"):
                return "".join(answer)

    def send(self, command, seconds=ANSWER_SECONDS):
        """Sends one command; its answer, or None if none came (a modal box blocks the pipe)."""
        self.to_pipe.write(command + "\n")
        self.to_pipe.flush()
        return self.receive(seconds)

    def stop(self):
        if self.process.poll() is None:
            if self.to_pipe is not None:
                try:
                    self.to_pipe.write("Exit:\n")
                    self.to_pipe.flush()
                    self.process.wait(15)
                except (OSError, subprocess.TimeoutExpired):
                    pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


def config_path(home, name):
    return os.path.join(home, ".config", "audacity", name)


def settings_section(home, group):
    """The Parameters line Audacity keeps under FerroWreck's private settings group, as a dict."""
    text = open(config_path(home, "pluginsettings.cfg")).read()
    match = re.search(r"^\[pluginsettings/base64\\:" + re.escape(SETTINGS_GROUP) + r"/private/" + re.escape(group)
                      + r"\]\n(?:[^\[\n].*\n)*?Parameters=(.*)$", text, re.M)
    return dict(re.findall(r'(\S+?)="([^"]*)"', match.group(1))) if match else None


def add_user_preset(home, name, parameters):
    with open(config_path(home, "pluginsettings.cfg"), "a") as f:
        f.write(f"[pluginsettings/base64\\:{SETTINGS_GROUP}/private/UserPresets/{name}]\n")
        f.write("Parameters=" + " ".join(f'{k}="{v}"' for k, v in parameters.items()) + "\n")


def set_config(home, enable_module):
    """audacity.cfg as Audacity left it, with the scripting module on or off, no projects to
    recover, no welcome box, temporary files in the private HOME, and no dither on export (levels
    are compared sample for sample)."""
    path = config_path(home, "audacity.cfg")
    text = open(path).read() if os.path.exists(path) else ""
    for section in ("ActiveProjects", "Module", "ModulePath", "ModuleDateTime", "Directories", "Quality"):
        text = re.sub(r"^\[" + section + r"\]\n(?:[^\[\n].*\n)*", "", text, flags=re.M)
    text = re.sub(r"^ShowSplashScreen=.*\n", "", text, flags=re.M)
    text = text.replace("[GUI]\n", "[GUI]\nShowSplashScreen=0\n", 1) if "[GUI]\n" in text \
        else text + "[GUI]\nShowSplashScreen=0\n"
    # Projects left by a process that was stopped would be offered for recovery in a modal box.
    temporary = os.path.join(home, "tmp")
    shutil.rmtree(temporary, ignore_errors=True)
    os.makedirs(temporary)
    mtime = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(MODULE)))
    text += (f"[Module]\nmod-script-pipe={1 if enable_module else 0}\n"
             f"[ModulePath]\nmod-script-pipe={MODULE}\n"
             f"[ModuleDateTime]\nmod-script-pipe={mtime}\n"
             f"[Directories]\nTempDir={os.path.join(home, 'tmp')}\n"
             "[Quality]\nHQDitherAlgorithmChoice=None\nDitherAlgorithmChoice=None\n")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def register(work, env, home):
    """First start: Audacity scans the plugins and saves its own settings for each."""
    set_config(home, enable_module=False)
    audacity = Audacity(work, env, "register.log")
    registry = config_path(home, "pluginregistry.cfg")
    deadline = time.time() + 120
    found = False
    while time.time() < deadline and audacity.process.poll() is None:
        if os.path.exists(registry) and "FerroWreck" in open(registry, errors="replace").read():
            found = True
            break
        time.sleep(1)
    time.sleep(2)
    audacity.stop()
    return found


def apply_case(audacity, work, render, name, preset, flags, frequency, expected_db):
    tone = os.path.join(work, f"tone{frequency}.wav")
    out = os.path.join(work, f"audacity-{frequency}.wav")
    reference = os.path.join(work, f"reference-{frequency}.wav")
    write_tone(tone, frequency, rate=RATE)

    steps = ["SelectAll:", "RemoveTracks:", f'Import2: Filename="{tone}"', "SelectAll:",
             f'{COMMAND} Use_Preset="{preset}"' if preset else COMMAND, f'Export2: Filename="{out}" NumChannels=2']
    for step in steps:
        answer = audacity.send(step)
        if answer is None or "finished: OK" not in answer:
            check(f"Audacity {name}: {step}", False,
                  "no answer (a message box such as \"Could not load settings\" holds Audacity)" if answer is None
                  else answer.strip().replace("\n", " / "))
            return False

    channels, rate = read_channels(out)
    levels = [gain_db(o, i) for o, i in zip(channel_levels(out), channel_levels(tone))]
    check(f"Audacity {name}: stereo at {RATE} Hz, both channels at {expected_db:+.2f} dB",
          len(channels) == 2 and rate == RATE and all(abs(g - expected_db) <= 0.3 for g in levels),
          f"{len(channels)} channels at {rate} Hz, " + ", ".join(f"{g:+.2f} dB" for g in levels))

    rendered = subprocess.run([render, tone, "-o", reference, "--overwrite", "--quiet", *flags],
                              capture_output=True, text=True, timeout=60)
    difference = largest_difference(out, reference, 0.02) if rendered.returncode == 0 else float("inf")
    check(f"Audacity {name}: the first 20 ms are the renderer's, within one 16-bit step",
          difference <= 1.5 / 32768, f"largest difference {difference:.6f}; {describe_peaks(start_peaks(out))}")
    return True


def start_session(work, env, log_name):
    for stale in (PIPE_TO, PIPE_FROM):
        if os.path.lexists(stale):
            os.remove(stale)
    audacity = Audacity(work, env, log_name)
    connected = audacity.connect()
    check(f"Audacity starts and answers on its scripting pipe ({log_name})", connected)
    return audacity if connected else None


def end_session(audacity, work, log_name):
    if audacity is not None:
        audacity.stop()
    if results.count(False):
        print(open(os.path.join(work, log_name), errors="replace").read()[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True)
    parser.add_argument("--render", required=True)
    args = parser.parse_args()
    lowpass_db = lowpass_gain_db(500, 5000, RATE)

    with tempfile.TemporaryDirectory(prefix="ferrowreck-audacity-") as work:
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   LV2_PATH=os.path.abspath(args.bundle_dir))

        registered = register(work, env, home)
        check("Audacity registers FerroWreck", registered)
        if not registered:
            print(open(os.path.join(work, "register.log"), errors="replace").read()[-3000:])
            return 1

        # First use: Audacity's defaults for the ports; afterwards it saves them as its own
        # "current settings" of FerroWreck, as text with 8 significant digits.
        set_config(home, enable_module=True)
        audacity = start_session(work, env, "first-use.log")
        if audacity is not None:
            apply_case(audacity, work, args.render, "first use, at the defaults", None, [], 1000, DEFAULTS_GAIN_DB)
        end_session(audacity, work, "first-use.log")

        saved = settings_section(home, "CurrentSettings")
        check("Audacity saved its own settings of FerroWreck", saved is not None, str(saved))
        if saved is None:
            return 1

        # A user preset from those settings with two knobs moved (the keys are Audacity's).
        lowpass = dict(saved)
        lowpass[next(k for k in saved if k.startswith("Low_Pass"))] = "500"
        lowpass[next(k for k in saved if k.startswith("DryWet"))] = "0"
        add_user_preset(home, "lowpass500", lowpass)

        # A user preset with every knob at a documented end, written as the README writes them
        # (ALIASING's 0.0075 among them, which a range bound moved inward once refused).
        ends = dict(saved)
        for prefix, value in (("Wow", "0"), ("Flutter", "0"), ("Crusher", "14"), ("RateCrush", "0.0075"),
                              ("DryWet", "0"), ("Low_Pass", "22000")):
            ends[next(k for k in saved if k.startswith(prefix))] = value
        add_user_preset(home, "ends", ends)

        set_config(home, enable_module=True)
        audacity = start_session(work, env, "presets.log")
        if audacity is not None:
            apply_case(audacity, work, args.render, "with its own saved settings (<Current Settings>)",
                       "<Current Settings>", [], 1000, DEFAULTS_GAIN_DB)
            apply_case(audacity, work, args.render, "with a user preset: lowpass 500, drywetcrush 0, 5 kHz",
                       "User Preset:lowpass500", ["--lowpass", "500", "--mix", "0"], 5000, lowpass_db)
            apply_case(audacity, work, args.render, "with a user preset at the knobs' documented ends "
                       "(ALIASING 0.0075, CRUSH! 14, dry/wet 0, low-pass 22000, no wobble)", "User Preset:ends",
                       ["--wow", "0", "--flutter", "0", "--crush", "14", "--rate", "0.0075", "--mix", "0",
                        "--lowpass", "22000"], 1000, lowpass_gain_db(22000, 1000, RATE))
        end_session(audacity, work, "presets.log")

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
