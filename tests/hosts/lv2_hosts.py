#!/usr/bin/env python3
"""The LV2 plugin in LV2's own command-line hosts: lv2apply renders files with knob values from its
command line, and with each factory preset's port values as the bundle lists them (lv2info must list
every preset the renderer knows); jalv runs it on JACK (dummy backend), stereo, with knobs set by symbol through -c and
through its console; jalv.gtk3 shows our editor embedded in its window.

Usage: lv2_hosts.py --bundle-dir <folder holding FerroWreck.lv2> --uri <URI> --probe <JackToneProbe>
                   --render <ferrowreck-render>
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from hostaudio import (DEFAULTS_GAIN_DB, channel_levels, describe_peaks, gain_db, largest_difference,  # noqa: E402
                       lowpass_gain_db, preset_knobs, start_peaks, write_tone)
from standalone_e2e import Failure, Machine, wait_for  # noqa: E402

RATE = 48000
results = []


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def near(measured, expected, tolerance):
    return abs(measured - expected) <= tolerance


def lv2apply_checks(env, uri, render, work):
    """Renders tones with lv2apply and measures both channels; the first 20 ms must be what our own
    renderer (which sets its knobs before it starts) makes of the same file."""
    cases = [
        ("defaults, 1 kHz", 1000, [], [], DEFAULTS_GAIN_DB),
        ("lowpass 500, drywetcrush 0, 5 kHz", 5000, ["-c", "lowpass", "500", "-c", "drywetcrush", "0"],
         ["--lowpass", "500", "--mix", "0"], lowpass_gain_db(500, 5000, RATE)),
        ("drywetcrush 1, bitcrusher 1, 1 kHz", 1000, ["-c", "drywetcrush", "1"], ["--mix", "1"], 0.0),
    ]
    for name, frequency, controls, flags, expected in cases:
        tone = os.path.join(work, f"tone{frequency}.wav")
        out = os.path.join(work, "out.wav")
        reference = os.path.join(work, "reference.wav")
        write_tone(tone, frequency, rate=RATE)
        result = subprocess.run(["lv2apply", "-i", tone, "-o", out, *controls, uri],
                                capture_output=True, text=True, env=env, timeout=60)
        if result.returncode != 0:
            check(f"lv2apply {name}", False, f"status {result.returncode}: {result.stderr.strip()}")
            continue
        gains = [gain_db(o, i) for o, i in zip(channel_levels(out), channel_levels(tone))]
        check(f"lv2apply {name}: both channels at {expected:+.2f} dB",
              len(gains) == 2 and all(near(g, expected, 0.3) for g in gains),
              ", ".join(f"{g:+.2f} dB" for g in gains))

        rendered = subprocess.run([render, tone, "-o", reference, "--overwrite", "--quiet", *flags],
                                  capture_output=True, text=True, timeout=60)
        difference = largest_difference(out, reference, 0.02) if rendered.returncode == 0 else math.inf
        check(f"lv2apply {name}: the first 20 ms are the renderer's, within one 16-bit step",
              difference <= 1.5 / 32768, f"largest difference {difference:.6f}; {describe_peaks(start_peaks(out))}")


def bundle_presets(bundle):
    """The presets the bundle describes: label -> {port symbol: value}."""
    with open(os.path.join(bundle, "presets.ttl")) as f:
        text = f.read()
    presets = {}
    for block in text.split("\n\n")[1:]:
        label = re.search(r'rdfs:label "([^"]*)"', block).group(1)
        presets[label] = {m.group(1): m.group(2) for m in re.finditer(r'lv2:symbol "(\w+)" ;\s*pset:value ([-\d.e]+)', block)}
    return presets


def preset_checks(env, uri, render, bundle, work):
    """Each factory preset as the LV2 bundle lists it sounds as the renderer's --preset does: sample
    for sample where FLUTTER is 0, else (lv2apply cannot seed the flutter noise) by level."""
    listed = subprocess.run(["lv2info", uri], capture_output=True, text=True, env=env, timeout=60).stdout
    shown = set(re.findall(r"^\t {9}(\S.*)$", listed, re.M))
    names = [line[:20].strip() for line in subprocess.run([render, "--list-presets"], capture_output=True,
                                                           text=True, timeout=60).stdout.splitlines()]
    check("lv2info lists every factory preset", shown == set(names) and len(names) == 12,
          f"{len(shown)} listed: {', '.join(sorted(shown))}")

    presets = bundle_presets(bundle)
    tone = os.path.join(work, "tone440.wav")
    write_tone(tone, 440, rate=RATE)
    for name in names:
        values = presets.get(name, {})
        out, reference = os.path.join(work, "preset-lv2.wav"), os.path.join(work, "preset-render.wav")
        controls = [arg for symbol, value in values.items() for arg in ("-c", symbol, value)]
        applied = subprocess.run(["lv2apply", "-i", tone, "-o", out, *controls, uri],
                                 capture_output=True, text=True, env=env, timeout=60)
        rendered = subprocess.run([render, tone, "-o", reference, "--overwrite", "--quiet", "--preset", name, "--seed", "1",
                                   "--tail", "0"],
                                  capture_output=True, text=True, timeout=60)
        if len(values) != 6 or applied.returncode != 0 or rendered.returncode != 0:
            check(f"preset {name}: lv2apply and the renderer ran", False,
                  f"{len(values)} ports; {applied.stderr.strip()} {rendered.stderr.strip()}")
            continue
        # The port values are the preset's knobs, as the renderer's --preset saves them.
        knobs = preset_knobs(render, name, work)
        check(f"preset {name}: the bundle's port values are the preset's knobs",
              knobs.keys() == values.keys() and all(abs(float(values[k]) - v) <= 1e-5 * max(1.0, v) for k, v in knobs.items()),
              ", ".join(f"{k} {values.get(k)}/{v:g}" for k, v in knobs.items()))
        if float(values["flutter"]) == 0:
            difference = largest_difference(out, reference, 1.0)
            check(f"preset {name}: the LV2 with the preset's port values is the renderer's --preset, within "
                  "one 16-bit step", difference <= 1.5 / 32768, f"largest difference {difference:.6f}")
        else:
            gains = [gain_db(a, b) for a, b in zip(channel_levels(out), channel_levels(reference))]
            check(f"preset {name}: the LV2 with the preset's port values is as loud as the renderer's --preset",
                  len(gains) == 2 and all(near(g, 0, 0.1) for g in gains), ", ".join(f"{g:+.2f} dB" for g in gains))


def probe_gain(machine, probe, client, frequency, seconds=2.0):
    """The tone's gain through the client, or None when it cannot be measured."""
    try:
        return machine.tone_gain_db(probe, client, frequency, seconds)
    except Failure:
        return None


def jalv_checks(machine, uri, probe, work):
    client = "fwjalv"
    log = open(os.path.join(work, "jalv.log"), "wb")
    jalv = subprocess.Popen(["jalv", "-x", "-n", client, "-c", "lowpass=500", "-c", "drywetcrush=0", uri],
                            stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, env=machine.env)
    machine.processes.append(jalv)
    try:
        wait_for(lambda: f"{client}:out_r" in machine.jack_ports(), 20, "jalv's ports")
        ports = [p for p in machine.jack_ports() if p.startswith(client + ":")]
        check("jalv: the plugin opens with stereo audio ports", ports == [f"{client}:{s}" for s in
                                                                         ("in_l", "in_r", "out_l", "out_r")],
              " ".join(ports))

        expected = lowpass_gain_db(500, 5000, RATE)
        measured = probe_gain(machine, probe, client, 5000)
        check(f"jalv -c lowpass=500 -c drywetcrush=0: a 5 kHz tone at {expected:+.2f} dB",
              measured is not None and near(measured, expected, 0.5), f"{measured} dB")

        # jalv's console sets controls by symbol too.
        jalv.stdin.write(b"lowpass = 22000\ndrywetcrush = 0.5\n")
        jalv.stdin.flush()
        time.sleep(0.5)
        measured = probe_gain(machine, probe, client, 1000)
        check(f"jalv console back to the defaults: a 1 kHz tone at {DEFAULTS_GAIN_DB:+.2f} dB",
              measured is not None and near(measured, DEFAULTS_GAIN_DB, 0.3), f"{measured} dB")
    finally:
        jalv.terminate()
        jalv.wait(10)


class EmbeddedUi:
    """jalv.gtk3 -s with our UI, and the editor's own X window inside jalv's."""

    def __init__(self, machine, uri, work, client, controls=()):
        self.machine = machine
        self.log_path = os.path.join(work, f"{client}.log")
        log = open(self.log_path, "wb")
        args = ["jalv.gtk3", "-s", "-x", "-n", client]
        for c in controls:
            args += ["-c", c]
        self.process = subprocess.Popen(args + [uri], stdout=log, stderr=subprocess.STDOUT, env=machine.env)
        machine.processes.append(self.process)
        self.window = None
        try:
            wait_for(lambda: self._find_editor() is not None, 30, "the embedded editor")
            self.window = self._find_editor()
        except Exception:
            pass

    def why_missing(self):
        """What jalv said, and whether it still runs: the figure for a check that found no editor.
        A jalv that still runs has its threads' stacks printed, to tell a hang in our UI from one
        in the host."""
        with open(self.log_path, errors="replace") as f:
            said = " | ".join(f.read().strip().splitlines()[-6:])
        status = self.process.poll()
        if status is None:
            stacks = subprocess.run(["gdb", "-q", "-batch", "-p", str(self.process.pid), "-ex", "thread apply all bt 12"],
                                    capture_output=True, text=True, timeout=120).stdout
            print(f"jalv {self.process.pid} without an editor after 30 s; its threads:\n{stacks}", flush=True)
        return f"jalv {'still running' if status is None else f'exited with {status}'}; it said: {said}"

    def _find_editor(self):
        return self.machine.embedded_window("FerroWreck")

    def snapshot(self, path):
        subprocess.run(["import", "-window", self.window[0], path], env=self.machine.env, check=True)

    def drag(self, x, y, dy):
        ox, oy = self.window[1], self.window[2]
        steps = [["mousemove", str(ox + x), str(oy + y)], ["mousedown", "1"]]
        steps += [["mousemove", str(ox + x), str(oy + y + dy * k // 4)] for k in range(1, 5)]
        steps += [["mouseup", "1"]]
        for step in steps:
            subprocess.run(["xdotool", *step], env=self.machine.env)
            time.sleep(0.15)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


LOWPASS_KNOB = (390, 178)        # the low-pass knob's centre in the editor
LOWPASS_AREA = "110x120+335+120"  # the knob and its value


def knob_pixels_differ(a, b):
    result = subprocess.run(["compare", "-metric", "AE", "-extract", LOWPASS_AREA, a, b, "null:"],
                            capture_output=True, text=True)
    return float(result.stderr.split()[0] or 0) if result.stderr else 0.0


def embedded_ui_checks(machine, uri, probe, work):
    """jalv.gtk3 -s: our editor appears inside jalv's own window, follows a port the host sets, and
    its knobs reach the plugin."""
    moved = EmbeddedUi(machine, uri, work, "fwui500", ["lowpass=500"])
    try:
        check("jalv.gtk3 shows the editor (570 x 400) embedded in its own window", moved.window is not None,
              "" if moved.window else moved.why_missing())
        if moved.window is None:
            return
        time.sleep(1)
        moved.snapshot(os.path.join(work, "lowpass500.png"))
    finally:
        moved.close()

    # Once in many CI runs (never in 80 starts in a row here, idle or loaded) the second start
    # showed no editor within 30 s, and nothing was kept to say why; now what jalv said and its
    # threads are printed, and it is started once more, so a rare host hiccup is told apart from an
    # editor that does not open.
    ui = EmbeddedUi(machine, uri, work, "fwui")
    if ui.window is None:
        print(f"note: jalv.gtk3 showed no editor the second time ({ui.why_missing()}); starting it again", flush=True)
        ui.close()
        ui = EmbeddedUi(machine, uri, work, "fwui")
    try:
        if ui.window is None:
            check("jalv.gtk3 shows the editor a second time", False, ui.why_missing())
            return
        time.sleep(1)
        ui.snapshot(os.path.join(work, "defaults.png"))
        differing = knob_pixels_differ(os.path.join(work, "lowpass500.png"), os.path.join(work, "defaults.png"))
        check("the editor shows the low-pass port the host set (knob drawn differently at 500 Hz)", differing > 100,
              f"{differing:.0f} pixels differ")

        before = probe_gain(machine, probe, "fwui", 15000)
        ui.drag(*LOWPASS_KNOB, 80)
        time.sleep(0.5)
        after = probe_gain(machine, probe, "fwui", 15000)
        check("dragging the editor's low-pass knob down lowers a 15 kHz tone through the plugin",
              before is not None and after is not None and after < before - 6, f"{before} dB, then {after} dB")
    finally:
        ui.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--render", required=True, help="ferrowreck-render, for the reference renders")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="ferrowreck-lv2-") as work:
        env = dict(os.environ, LV2_PATH=os.path.abspath(args.bundle_dir), HOME=work)
        lv2apply_checks(env, args.uri, args.render, work)
        preset_checks(env, args.uri, args.render, os.path.join(os.path.abspath(args.bundle_dir), "FerroWreck.lv2"), work)

        os.environ.update(LV2_PATH=env["LV2_PATH"], HOME=work)
        machine = Machine(work)
        try:
            jalv_checks(machine, args.uri, args.probe, work)
            embedded_ui_checks(machine, args.uri, args.probe, work)
        finally:
            machine.stop()

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
