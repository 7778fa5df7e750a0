#!/usr/bin/env python3
"""FerroWreck in Ardour 7 (headless, ardour7-lua, "None (Dummy)" backend), as LV2 and as VST3.

For each format, in a private HOME: a 48 kHz session with a stereo track, a 5 kHz sine (Ardour's
SinGen at -18 dBFS) and FerroWreck after it. Checked: one instance, 2 in / 2 out; the six knobs
listed with their ranges; the exported master at the defaults; knobs set through Ardour (low-pass
500 Hz, dry/wet 0) and the session saved; reopened in a new process, the values and the sound; the
LV2's factory presets in Ardour's preset list, and one of them loaded.

Sessions saved by earlier releases (tests/compat/<version>/ardour-<format>/, kept by --record) are
opened too: each must restore the knobs it saved and export the levels it exported then.

Ardour 7.3's headless exports crash now and then on their own: its export graph races the engine's
thread and the heap is found corrupt when the export is freed (measured: about one render in five
on a loaded machine, none under valgrind, which finds no bad access in either format). Every Ardour
process runs under gdb; a crashed one (or one that ends with an error status) is retried, at most
RETRIES times in all, and the test fails if FerroWreck appears in the backtrace of the thread that
crashed (other threads may be idling in our module, in JUCE's timer thread, whatever crashed).

Usage: ardour_hosts.py --artefacts <FerroWreck_artefacts/<config>> --uri <LV2 URI>
                       [--compat tests/compat] [--record tests/compat/<new version>]
"""

import argparse
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

from hostaudio import DEFAULTS_GAIN_DB, channel_levels, gain_db, lowpass_gain_db

RATE, FREQUENCY, SINE_DB = 48000, 5000, -18.0
RETRIES = 6
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour_session.lua")
ARDOUR_LIBS = "/usr/lib/ardour7"

# name, minimum, maximum, default, as the knobs' own units (LV2 control ports)
KNOBS = [("WowFX", 0, 30, 0), ("FlutterFX", 0, 10, 0), ("CrusherFX 2^(16-displayvalue)", 1, 14, 1),
         ("RateCrush (DownSampl Freq)", 0.0075, 1, 0.0075), ("DryWetCrush", 0, 1, 0.5),
         ("Low Pass filter", 30, 22000, 22000)]
LOWPASS, DRYWET = 5, 4
WORN_CASSETTE = (1.5, 1.5, 5, 0.0075, 0.3, 6500)  # its six knobs in the factory preset table

results = []
retries_used = 0


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def normalised_lowpass(hz):
    """The VST3 shows JUCE's normalised values: the low-pass range has a skew of 0.33."""
    return ((hz - 30) / (22000 - 30)) ** 0.33


def read_report(path):
    """A step's "key=value" lines, as a dict (empty when it wrote none)."""
    values = {}
    if os.path.exists(path):
        for line in open(path):
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


class Ardour:
    def __init__(self, work, env):
        self.work, self.env = work, env
        # The backtrace of the thread that stopped the process, only if it did not exit by itself.
        self.gdb_commands = os.path.join(work, "crash.gdb")
        with open(self.gdb_commands, "w") as f:
            f.write("handle SIGPIPE nostop noprint pass\nrun\nif $_isvoid($_exitcode)\n  bt 60\nend\n")

    def _step_env(self, name, settings):
        """Where a step reports, and the environment ardour_session.lua runs in."""
        report = os.path.join(self.work, "report.txt")
        return report, dict(self.env, FW_STEP=name, FW_REPORT=report, LD_LIBRARY_PATH=ARDOUR_LIBS,
                            ARDOUR_DATA_PATH="/usr/share/ardour7", ARDOUR_CONFIG_PATH="/etc/ardour7",
                            ARDOUR_DLL_PATH=ARDOUR_LIBS, **settings)

    def step(self, name, **settings):
        """Runs one step of ardour_session.lua in a new process; returns its report."""
        global retries_used
        report, env = self._step_env(name, settings)
        while True:
            if os.path.exists(report):
                os.remove(report)
            if name == "create" and os.path.isdir(env["FW_DIR"]):
                # What a failed attempt left: Ardour creates no session where a folder is.
                shutil.rmtree(env["FW_DIR"])
            result = subprocess.run(["gdb", "-q", "-batch", "-return-child-result", "-x", self.gdb_commands,
                                     "--args", f"{ARDOUR_LIBS}/luasession", SCRIPT],
                                    capture_output=True, text=True, env=env, timeout=300)
            log = result.stdout + result.stderr
            # gdb says "Program received signal" or, with threads, 'Thread 1 "luasession" received signal'.
            crash = re.search(r'(?:Program|Thread \d+ "[^"]*") (received|terminated with) signal (\w+)', log)
            if crash:
                backtrace = log[crash.start():]
                if "FerroWreck" in backtrace:
                    check(f"Ardour step '{name}' crashed with {crash.group(2)} inside FerroWreck", False)
                    print(backtrace[:6000])
                    return {}
                if retries_used < RETRIES:
                    retries_used += 1
                    print(f"note: Ardour crashed ({crash.group(2)}, not in FerroWreck) in step '{name}'; "
                          f"retry {retries_used} of {RETRIES}", flush=True)
                    continue
            values = read_report(report)
            if result.returncode != 0 and not crash and retries_used < RETRIES:
                # Seen only on a loaded machine: the export step ending with status 255.
                retries_used += 1
                print(f"note: Ardour ended step '{name}' with status {result.returncode}; retry {retries_used} of "
                      f"{RETRIES}. Its last words:\n  " + "\n  ".join(log.splitlines()[-8:]), flush=True)
                continue
            if result.returncode != 0 or not values:
                check(f"Ardour step '{name}' ran", False, f"status {result.returncode}")
                print("\n".join(log.splitlines()[-30:]))
            return values

    def hanging_step(self, name, seconds, **settings):
        """Runs a step that may never end: after `seconds` a process still running has its main
        thread's stack read with gdb and is killed. Returns (report, stack or None)."""
        report, env = self._step_env(name, settings)
        if os.path.exists(report):
            os.remove(report)
        with open(os.path.join(self.work, f"{name}.log"), "wb") as log:
            process = subprocess.Popen([f"{ARDOUR_LIBS}/luasession", SCRIPT], stdout=log, stderr=subprocess.STDOUT, env=env)
        stack = None
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            stack = subprocess.run(["gdb", "-q", "-batch", "-p", str(process.pid), "-ex", "thread 1", "-ex", "bt 20"],
                                   capture_output=True, text=True, timeout=120).stdout
            process.kill()
            process.wait()
        return read_report(report), stack

    def render(self, out_dir):
        os.makedirs(out_dir, exist_ok=True)
        report = self.step("render", FW_OUT_DIR=out_dir)
        path = os.path.join(out_dir, "render.wav")
        if report.get("exported") != "true" or not os.path.exists(path):
            check("Ardour exported the master bus", False)
            return report, None
        reference = 10 ** (SINE_DB / 20) / math.sqrt(2)
        return report, [gain_db(level, reference) for level in channel_levels(path, skip_seconds=0.5)]


def controls(report):
    out = []
    for i in range(int(report.get("controls", 0))):
        name, *numbers = report[f"control{i}"].split("|")
        out.append((name, *map(float, numbers)))
    return out


def keep_session(session, fixture, report, export):
    """Copies a saved session as a compatibility fixture, with what it restored and exported."""
    shutil.copytree(session, fixture, ignore=shutil.ignore_patterns("export", "*.bak", "*.pending", "*.history",
                                                                     "instant.xml", "peaks", "analysis", "dead",
                                                                     "externals", "interchange"))
    with open(os.path.join(fixture, "expected.txt"), "w") as f:
        f.write("".join(f"control{i}={c[4]:.6g}\n" for i, c in enumerate(controls(report)[:6])))
        f.write("".join(f"level{i}={level:.9g}\n" for i, level in enumerate(channel_levels(export, skip_seconds=0.5))))
    print(f"recorded {fixture}")


def check_fixtures(kind, compat, work, env):
    """Opens every session an earlier release saved with this format and exports it again."""
    for fixture in sorted(glob.glob(os.path.join(compat, "*", f"ardour-{kind.lower()}"))):
        version = os.path.basename(os.path.dirname(fixture))
        copy = os.path.join(work, f"fixture-{version}-{kind}")
        shutil.copytree(fixture, copy)
        expected = dict(line.rstrip("\n").partition("=")[::2] for line in open(os.path.join(fixture, "expected.txt")))
        ardour = Ardour(work, dict(env, FW_DIR=copy))
        report = ardour.step("render", FW_OUT_DIR=os.path.join(copy, "export"))
        export = os.path.join(copy, "export", "render.wav")
        if not os.path.exists(export):
            check(f"{kind}: Ardour exported the session {version} saved", False)
            continue
        restored = [f"{c[4]:.6g}" for c in controls(report)[:6]]
        saved = [expected[f"control{i}"] for i in range(6)]
        check(f"{kind}: the session {version} saved restores its knobs", restored == saved,
              f"saved {', '.join(saved)}; now {', '.join(restored)}")
        # Ardour's sine generator runs on between loading and exporting, so the export starts at a
        # different phase each time: levels, not bytes (the renderer's fixtures pin the samples).
        changes = [20 * math.log10(max(level, 1e-12) / float(expected[f"level{i}"]))
                   for i, level in enumerate(channel_levels(export, skip_seconds=0.5))]
        check(f"{kind}: the session {version} saved sounds as it did", len(changes) == 2
              and all(abs(c) < 0.05 for c in changes), ", ".join(f"{c:+.3f} dB" for c in changes) + " from then")


# Ardour 7.3 never returns from loading a .vstpreset into a JUCE VST3: VST3Plugin::load_preset holds
# the plugin's process lock (a Glib::Threads::Mutex, not recursive) while it calls the controller's
# setComponentState, and JUCE's setComponentState ends with restartComponent (kParamValuesChanged),
# which Ardour answers by taking that same lock again on the same thread. Ardour's own deadlock (its
# later releases take no lock there); the README tells VST3 users in Ardour 7.3 to use the LV2's
# presets. Pinned, so that an Ardour that loads the preset is noticed (and the README then changed).
HANG_FRAMES = ("VST3PI::restartComponent", "JuceVST3EditController::setComponentState", "VST3PI::load_state",
               "VST3Plugin::load_preset")


def install_vst3_presets(home, vst3_presets):
    """The factory .vstpreset files where a user's presets of ours go (Ardour lists them from there)."""
    folder = os.path.join(home, ".vst3", "presets", "FerroWreck", "FerroWreck")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(vst3_presets):
        shutil.copy(os.path.join(vst3_presets, name), folder)


def check_vst3_preset_hang(ardour, vst3_presets, home):
    install_vst3_presets(home, vst3_presets)
    report, stack = ardour.hanging_step("preset", 40, FW_PRESET="Worn Cassette")
    listed = [name for name in report.get("presets", "").split("|") if name]
    check("VST3: Ardour lists the twelve factory .vstpreset files", len(listed) == 12, ", ".join(listed))
    if stack is None:
        values = [c[4] for c in controls(report)[:6]]
        check("VST3: Ardour 7.3 still hangs loading a .vstpreset (its own lock; the README says so)", False,
              f"it returned, loaded={report.get('loaded')}, knobs {values}: update the README's Ardour line")
        return
    found = [frame for frame in HANG_FRAMES if frame in stack]
    check("VST3: loading a .vstpreset hangs Ardour 7.3 in its own restartComponent, as the README says",
          found == list(HANG_FRAMES), "frames found: " + ", ".join(found))
    if found != list(HANG_FRAMES):
        print(stack[-4000:])


def check_format(kind, plugin_id, work, env, record=None, vst3_presets=None):
    session = os.path.join(work, f"session-{kind}")
    ardour = Ardour(work, dict(env, FW_DIR=session, FW_TYPE=kind, FW_PLUGIN=plugin_id, FW_FREQUENCY=str(FREQUENCY)))

    created = ardour.step("create")
    if not created:
        return
    check(f"{kind}: Ardour runs on its Dummy backend", created.get("backend") == "Dummy", created.get("backend"))
    check(f"{kind}: one instance with 2 inputs and 2 outputs on a stereo track",
          (created.get("instances"), created.get("inputs"), created.get("outputs")) == ("1", "2", "2"),
          f"{created.get('instances')} instance(s), {created.get('inputs')} in / {created.get('outputs')} out")

    listed = controls(created)
    names = [c[0] for c in listed[:6]]
    check(f"{kind}: Ardour lists the six knobs", names == [k[0] for k in KNOBS], ", ".join(c[0] for c in listed))
    if kind == "LV2":
        ranges_ok = all(abs(c[1] - k[1]) < 1e-4 and abs(c[2] - k[2]) < 1e-3 and abs(c[3] - k[3]) < 1e-3
                        for c, k in zip(listed, KNOBS))
        shown = "; ".join(f"{c[0]} {c[1]:g}..{c[2]:g} default {c[3]:g}" for c in listed)
    else:
        # A JUCE VST3 shows its parameters normalised, 0..1.
        ranges_ok = all(c[1] == 0 and c[2] == 1 for c in listed[:6])
        shown = "; ".join(f"{c[0]} {c[1]:g}..{c[2]:g} now {c[4]:.4g}" for c in listed)
    check(f"{kind}: the knobs' ranges and defaults", len(listed) >= 6 and ranges_ok, shown)

    _, gains = ardour.render(os.path.join(work, f"{kind}-defaults"))
    expected = DEFAULTS_GAIN_DB + lowpass_gain_db(22000, FREQUENCY, RATE)
    if gains:
        check(f"{kind}: at the defaults a 5 kHz tone comes out at {expected:+.2f} dB",
              all(abs(g - expected) < 0.2 for g in gains), ", ".join(f"{g:+.2f} dB" for g in gains))

    lowpass = 500.0 if kind == "LV2" else normalised_lowpass(500.0)
    updated = ardour.step("set", FW_SET=f"{LOWPASS}={lowpass:.9g},{DRYWET}=0")
    if not updated:
        return
    set_values = [c[4] for c in controls(updated)]
    check(f"{kind}: Ardour set the low-pass and dry/wet knobs", len(set_values) >= 6
          and abs(set_values[LOWPASS] - lowpass) < 1e-3 and set_values[DRYWET] == 0,
          f"low-pass {set_values[LOWPASS]:.6g}, dry/wet {set_values[DRYWET]:g}" if len(set_values) >= 6 else "")

    if record:
        saved_session = os.path.join(work, f"saved-{kind}")
        shutil.copytree(session, saved_session)
    reopened, gains = ardour.render(os.path.join(work, f"{kind}-set"))
    if record and gains:
        keep_session(saved_session, os.path.join(record, f"ardour-{kind.lower()}"), reopened,
                     os.path.join(work, f"{kind}-set", "render.wav"))
    restored = [c[4] for c in controls(reopened)]
    check(f"{kind}: the reopened session restores the knobs", restored == set_values,
          f"{restored[LOWPASS]:.6g}, {restored[DRYWET]:g}" if len(restored) >= 6 else "none")
    expected = lowpass_gain_db(500, FREQUENCY, RATE)
    if gains:
        check(f"{kind}: reopened with low-pass 500 Hz and dry/wet 0, the tone comes out at {expected:+.2f} dB",
              all(abs(g - expected) < 0.5 for g in gains), ", ".join(f"{g:+.2f} dB" for g in gains))

    if kind == "VST3" and vst3_presets:
        check_vst3_preset_hang(ardour, vst3_presets, env["HOME"])
    if kind == "LV2":
        # The factory presets from the bundle, in Ardour's preset list; one loaded sets the knobs.
        report = ardour.step("preset", FW_PRESET="Worn Cassette")
        listed = [name for name in report.get("presets", "").split("|") if name]
        check(f"{kind}: Ardour lists the twelve factory presets", len(listed) == 12, ", ".join(listed))
        values = [c[4] for c in controls(report)[:6]]
        check(f"{kind}: loading the preset Worn Cassette in Ardour sets its knobs", report.get("loaded") == "true"
              and len(values) == 6 and all(abs(v - d) < 1e-4 for v, d in zip(values, WORN_CASSETTE)),
              ", ".join(f"{v:g}" for v in values))


def private_home(work, artefacts):
    """A HOME of Ardour's own in `work`, with our bundles on its plugin paths and the VST3 in its
    plugin cache (Ardour's Lua sessions only read the cache); returns the environment."""
    home = os.path.join(work, "home")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", LV2_PATH=os.path.join(artefacts, "LV2"),
               VST3_PATH=os.path.join(artefacts, "VST3"))
    env.pop("DISPLAY", None)
    os.makedirs(home)
    scan = subprocess.run([f"{ARDOUR_LIBS}/ardour-vst3-scanner", "-f", "-v", os.path.join(artefacts, "VST3", "FerroWreck.vst3")],
                          capture_output=True, text=True, env=dict(env, LD_LIBRARY_PATH=ARDOUR_LIBS), timeout=120)
    check("ardour-vst3-scanner reads the VST3", scan.returncode == 0, f"status {scan.returncode}")
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--compat", help="folder of earlier releases' saved things (tests/compat)")
    parser.add_argument("--record", help="keep this release's saved sessions in this folder")
    parser.add_argument("--vst3-presets", help="the factory .vstpreset files, to pin Ardour 7.3's VST3 preset hang")
    args = parser.parse_args()
    artefacts = os.path.abspath(args.artefacts)

    with tempfile.TemporaryDirectory(prefix="ferrowreck-ardour-") as work:
        env = private_home(work, artefacts)

        for kind, plugin_id in (("LV2", args.uri), ("VST3", "FerroWreck")):
            check_format(kind, plugin_id, work, env, args.record and os.path.abspath(args.record),
                         args.vst3_presets and os.path.abspath(args.vst3_presets))
            if args.compat:
                check_fixtures(kind, os.path.abspath(args.compat), work, env)

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed; Ardour processes retried: {retries_used}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
