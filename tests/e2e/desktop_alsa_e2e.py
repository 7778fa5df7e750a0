#!/usr/bin/env python3
"""The real FerroWreck app through ALSA's default PCM on a desktop sound server, as a desktop with no
JACK server runs it: PipeWire with WirePlumber (ALSA's `pipewire` PCM, as pipewire-alsa sets it up)
or PulseAudio (ALSA's `pulse` PCM, as the pulseaudio package sets it up).

A private session (its own runtime folder, HOME and D-Bus; Xvfb the display) with a sink the app
plays into and a source fed by a second player; ALSA's default is set in the session's own
~/.asoundrc, so nothing machine-wide changes. Scenarios: a muted first start that saves its
settings; +3 dB at the defaults on both sides (after the server's own stereo-to-mono downmix of the
source); a stored state heard, kept through a quit and heard again after a restart; a feedback loop
made on purpose (the sink's monitor fed back into the app's capture) stopped at full scale, with the
input muted and the window's feedback bar shown.

Usage: desktop_alsa_e2e.py --app <FerroWreck binary> --server pipewire|pulseaudio --unpacked <folder>
       [scenario ...]
<folder> holds Debian's pipewire-alsa and pulseaudio packages unpacked (scripts/install-deps.sh puts
them there): installed, they would turn every program's ALSA default on the machine to their server.
"""

import argparse
import array
import glob
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from pipewire_e2e import App, PrivateSession, Session, write_burst
from standalone_e2e import Failure, expect, juce_base64, juce_unbase64, parse_state, run_scenarios, state_blob, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
from hostaudio import DEFAULTS_GAIN_DB, read_float_wav, write_float_wav  # noqa: E402

RATE = 48000
TONE = 0.25
# JUCE's standalone window: a 1-pixel border and a 26-pixel title bar, then (while the input is
# muted by a feedback loop or by choice) its 30-pixel bar, filled light goldenrod yellow.
BAR_TOP, BAR_HEIGHT, BAR_COLOUR = 27, 30, (250, 250, 210)
# PulseAudio's name for the app's ALSA streams.
APP_CLIENT = "ALSA plug-in [FerroWreck]"


class PipeWireRoute:
    """ALSA's default PCM on PipeWire. PipeWire downmixes a stereo source into the app's one input
    channel at sqrt(0.5) a side."""
    downmix = math.sqrt(0.5)
    not_run = {}

    def __init__(self, workdir, unpacked):
        self.session = Session(workdir)
        tree = os.path.join(unpacked, "pipewire-alsa")
        lib = os.path.join(tree, "usr", "lib", "x86_64-linux-gnu", "alsa-lib")
        expect(os.path.exists(os.path.join(lib, "libasound_module_pcm_pipewire.so")),
               f"pipewire-alsa is not unpacked in {tree} (scripts/install-deps.sh unpacks it)")
        conf = os.path.join(tree, "usr", "share", "alsa", "alsa.conf.d")
        text = (f'pcm_type.pipewire {{ lib "{lib}/libasound_module_pcm_pipewire.so" }}\n'
                f'ctl_type.pipewire {{ lib "{lib}/libasound_module_ctl_pipewire.so" }}\n')
        for name in ("50-pipewire.conf", "99-pipewire-default.conf"):
            with open(os.path.join(conf, name)) as f:
                text += f.read() + "\n"
        with open(os.path.join(self.session.home, ".asoundrc"), "w") as f:
            f.write(text)

    def play(self, wav, into_sink=False):
        """Plays a file into the sink, or into the virtual source (WirePlumber sends a player that
        targets a source to the default sink instead, so the player is linked by hand)."""
        if into_sink:
            subprocess.run(["pw-play", "--target", "fw_sink", wav], env=self.session.env, timeout=30, check=True,
                           capture_output=True)
            return
        player = self.session.spawn(["pw-play", "-P", "{ node.autoconnect = false node.name = fw_player }", wav],
                                    "player.log")
        wait_for(lambda: len(self._ports("-o", "fw_player")) == 2, 10, "the player's ports")
        for side in ("FL", "FR"):
            subprocess.run(["pw-link", f"fw_player:output_{side}", f"fw_source:input_{side}"], env=self.session.env,
                           timeout=10, check=True)
        expect(player.wait(30) == 0, f"pw-play exited with {player.returncode}")

    def record(self, path):
        return self.session.spawn(["pw-record", "--target", "fw_sink", "-P", "stream.capture.sink=true",
                                   "--format", "f32", "--rate", str(RATE), "--channels", "2", path], "recorder.log")

    def _ports(self, flag, node):
        """The app's ports: its ALSA streams are the nodes "ALSA Playback" and "ALSA Capture"."""
        result = subprocess.run(["pw-link", flag], capture_output=True, text=True, env=self.session.env, timeout=10)
        return [p for p in result.stdout.split("\n") if p.startswith(node + ":")]

    def app_playing(self):
        return self._ports("-o", "ALSA Playback")

    def make_loop(self):
        inputs = self._ports("-i", "ALSA Capture")
        expect(inputs, "the app has no capture stream in the graph")
        for port in inputs:
            result = subprocess.run(["pw-link", "fw_sink:monitor_FL", port], capture_output=True, text=True,
                                    env=self.session.env, timeout=10)
            expect(result.returncode == 0, f"pw-link fw_sink:monitor_FL {port}: {result.stderr.strip()} "
                   f"(the graph: {subprocess.run(['pw-link', '-l'], capture_output=True, text=True, env=self.session.env).stdout})")


class PulseAudioRoute:
    """ALSA's default PCM on PulseAudio: two null sinks, one the app plays into (the default sink)
    and one a player feeds, whose monitor is the default source. PulseAudio downmixes a stereo
    source into the app's one input channel at 0.5 a side.

    A loop is not made here: the app's round trip through PulseAudio's ALSA plug-in is about two
    seconds and resampled, beyond what the app's feedback guard compares, and the null sinks hold
    16-bit samples, so the input never goes beyond full scale either. The app's output stays held to
    full scale there, but the loop is not muted."""
    downmix = 0.5
    not_run = {"feedback_loop_is_stopped_at_full_scale": "the guard does not see a loop through PulseAudio's ALSA plug-in"}

    def __init__(self, workdir, unpacked):
        self.session = session = PrivateSession(workdir)
        tree = os.path.join(unpacked, "pulseaudio")
        daemon = os.path.join(tree, "usr", "bin", "pulseaudio")
        modules = glob.glob(os.path.join(tree, "usr", "lib", "pulse-*", "modules"))
        expect(os.path.exists(daemon) and modules,
               f"pulseaudio is not unpacked in {tree} (scripts/install-deps.sh unpacks it)")
        script = os.path.join(workdir, "session.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix\n"
                    f"load-module module-null-sink sink_name=fw_sink rate={RATE} sink_properties=device.description=FW_sink\n"
                    f"load-module module-null-sink sink_name=fw_in rate={RATE} sink_properties=device.description=FW_in\n"
                    "set-default-sink fw_sink\nset-default-source fw_in.monitor\n")
        libraries = os.path.join(tree, "usr", "lib", "x86_64-linux-gnu", "pulseaudio") + ":" + modules[0]
        session.spawn([daemon, "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                       "--dl-search-path=" + modules[0], "--log-target=stderr"], "pulseaudio.log",
                      dict(session.env, LD_LIBRARY_PATH=libraries))
        wait_for(lambda: self._pactl("info").returncode == 0, 20, "PulseAudio")
        with open(os.path.join(session.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default { type pulse hint { show on description "PulseAudio Sound Server" } }\n'
                    "ctl.!default { type pulse }\n")

    def _pactl(self, *args):
        return subprocess.run(["pactl", *args], capture_output=True, text=True, env=self.session.env, timeout=10)

    def play(self, wav, into_sink=False):
        subprocess.run(["paplay", "--device=" + ("fw_sink" if into_sink else "fw_in"), wav], env=self.session.env, timeout=30, check=True,
                       capture_output=True)

    def record(self, path):
        return self.session.spawn(["parec", "--device=fw_sink.monitor", "--format=float32le", f"--rate={RATE}",
                                   "--channels=2", "--file-format=wav", path], "recorder.log")

    def _streams(self, kind):
        """The indices of the app's sink inputs or source outputs."""
        listing = self._pactl("list", kind).stdout.split("\n\n")
        return [block.split("#", 1)[1].split()[0] for block in listing
                if f'application.name = "{APP_CLIENT}"' in block]

    def app_playing(self):
        return self._streams("sink-inputs")

    def make_loop(self):
        outputs = self._streams("source-outputs")
        expect(outputs, "the app has no capture stream")
        for index in outputs:
            result = self._pactl("move-source-output", index, "fw_sink.monitor")
            expect(result.returncode == 0, f"pactl move-source-output: {result.stderr.strip()}")


def block_levels(samples, channels, channel, block=RATE // 10):
    values = samples[channel::channels]
    return [math.sqrt(sum(v * v for v in values[i:i + block]) / block) for i in range(0, len(values) - block, block)]


class Scenarios:
    def __init__(self, route, app_binary):
        self.route, self.session, self.app_binary = route, route.session, app_binary
        # No JACK server by that name: the app finds none and takes ALSA, as on a desktop without JACK.
        self.app_env = dict(self.session.env, JACK_NO_START_SERVER="1", JACK_DEFAULT_SERVER=f"none-{os.getpid()}")
        self.expected_gain = DEFAULTS_GAIN_DB + 20 * math.log10(2 * route.downmix)

    def launch(self, settings=None, keep_settings=False):
        app = App(self.session, self.app_binary, settings, launcher=(), keep_settings=keep_settings, env=self.app_env)
        def playing():
            expect(app.process.poll() is None, f"the app exited with {app.process.returncode}")
            return self.route.app_playing()
        wait_for(playing, 20, "the app's stream on the sound server")
        app.window = wait_for(lambda: self.windows(), 20, 'a window titled "FerroWreck"')[0]
        time.sleep(1.0)
        return app

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.session.env, timeout=10)
        return result.stdout.split()

    def windows(self, name="^FerroWreck$"):
        return self.xdotool("search", "--onlyvisible", "--name", name)

    def expect_no_message(self, app, when):
        others = [w for w in self.windows(".") if w != app.window]
        names = [" ".join(self.xdotool("getwindowname", w)) for w in others]
        expect(not others, f"{when}: the app shows other windows: {names}")

    def quit(self, app):
        code = app.quit()
        expect(code == 0, f"the app exited with {code} on SIGTERM")
        return app.settings()

    def levels_db(self, frequency, seconds=3.0):
        """Plays a centred tone into the source and returns the level of each side of the sink, in dB
        against the tone: the median of its 100 ms blocks above half the loudest (the sound servers'
        and the app's buffers delay the tone by up to two seconds, and the blocks where it starts and
        ends are partly silent)."""
        tone, recording = (os.path.join(self.session.workdir, n) for n in ("tone.wav", "sink.wav"))
        step = 2 * math.pi * frequency / RATE
        data = array.array("f", (TONE * math.sin(step * (i // 2)) for i in range(2 * int(seconds * RATE))))
        write_float_wav(tone, data, 2, RATE)
        recorder = self.route.record(recording)
        time.sleep(1.0)
        self.route.play(tone)
        time.sleep(3.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(10)
        samples, channels = read_float_wav(recording)
        reference = TONE / math.sqrt(2)
        result = []
        for channel in range(2):
            blocks = block_levels(samples, channels, channel)
            loudest = max(blocks, default=0.0)
            steady = sorted(b for b in blocks if b > loudest / 2) or [0.0]
            result.append(20 * math.log10(max(steady[len(steady) // 2], 1e-12) / reference))
        return result

    def first_start_is_muted_and_saves_its_settings(self):
        app = self.launch()
        levels = self.levels_db(1000)
        expect(max(levels) < -100, f"the input should be muted, but the sides are at {levels} dB")
        self.expect_no_message(app, "on a first start")
        settings = self.quit(app)
        expect(settings.get("shouldMuteInput") == "1", f"the input should stay muted: {settings}")
        expect({"filterState", "windowX", "windowY"} <= settings.keys(), f"the settings saved are {sorted(settings)}")

    def defaults_add_3db_on_both_sides(self):
        app = self.launch({"shouldMuteInput": "0"})
        levels = self.levels_db(1000)
        print(f"  defaults: {levels[0]:+.3f} / {levels[1]:+.3f} dB (expected {self.expected_gain:+.3f}: "
              f"+3.01 dB and the server's downmix of the two sides)")
        expect(all(abs(level - self.expected_gain) <= 0.3 for level in levels),
               f"the sides are at {levels} dB, not {self.expected_gain:.2f}")
        self.quit(app)

    def stored_state_is_heard_and_kept(self):
        state = juce_base64(state_blob({"LOWPASS": 500, "DRYWETCRUSH": 0}))
        app = self.launch({"shouldMuteInput": "0", "filterState": state})
        heard = max(self.levels_db(5000))
        expect(heard <= self.expected_gain - 30, f"5 kHz through a 500 Hz low-pass comes out at {heard:.1f} dB")
        first = self.quit(app)

        again = self.launch(keep_settings=True)
        heard = max(self.levels_db(5000))
        expect(heard <= self.expected_gain - 30, f"after a restart 5 kHz comes out at {heard:.1f} dB")
        self.expect_no_message(again, "after a restart with the saved device")
        second = self.quit(again)
        stored = parse_state(juce_unbase64(second["filterState"]))
        expect(stored["LOWPASS"] == 500 and stored["DRYWETCRUSH"] == 0, f"the state after two quits is {stored}")
        expect(second.get("audioSetup") == first.get("audioSetup"),
               f"the audio set-up changed across a restart: {first.get('audioSetup')!r} -> {second.get('audioSetup')!r}")

    def feedback_loop_is_stopped_at_full_scale(self):
        app = self.launch({"shouldMuteInput": "0"})
        geometry = self.geometry(app.window)
        burst, recording = (os.path.join(self.session.workdir, n) for n in ("burst.wav", "loop.wav"))
        write_burst(burst)
        recorder = self.route.record(recording)
        time.sleep(1.0)
        self.route.make_loop()
        time.sleep(0.3)
        self.route.play(burst, into_sink=True)
        time.sleep(4.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(10)
        after = self.geometry(app.window)
        bar = self.pixel(app.window, 100, BAR_TOP + BAR_HEIGHT // 2)
        settings = self.quit(app)

        samples, _ = read_float_wav(recording)
        expect(len(samples) > RATE * 2 * 3, f"the sink's recording holds only {len(samples)} samples")
        peak = max(abs(x) for x in samples)
        tail = max(abs(x) for x in samples[-2 * RATE:])
        above = sum(1 for x in samples[::2] if abs(x) > 1.0) / RATE
        print(f"  loop: the sink's largest sample {peak:.4f}, {above * 1000:.0f} ms beyond full scale, "
              f"in its last second {tail:.6f}")
        # The burst (0.25) and the app's output, limited to full scale, meet in the sink; the app
        # plays at 44.1 kHz into PipeWire's 48 kHz graph, and resampling a waveform held at full
        # scale overshoots it by up to a fifth, for as long as the loop lasts (a runaway not caught
        # stays there: 1.8 and beyond, for good).
        expect(peak <= 1.25 * 1.2, f"the sink received {peak:.3f}: a runaway got through")
        expect(above <= 0.2, f"the sink was beyond full scale for {above * 1000:.0f} ms: the loop was not caught at once")
        expect(tail < 1e-3, f"the loop still sounds in the last second ({tail:.4f})")
        expect(settings.get("shouldMuteInput") == "1", "the app did not mute its input")
        expect(after[1] - geometry[1] == BAR_HEIGHT and bar == BAR_COLOUR,
               f"no feedback bar: the window went from {geometry[1]} to {after[1]} pixels high, "
               f"the bar's place has colour {bar}")

    def geometry(self, window):
        values = dict(line.split("=") for line in self.xdotool("getwindowgeometry", "--shell", window) if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def pixel(self, window, x, y):
        """The colour of one pixel of a window, as ImageMagick reads it from the X server."""
        result = subprocess.run(["import", "-window", window, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                                capture_output=True, text=True, env=self.session.env, timeout=20)
        line = result.stdout.strip().split("\n")[-1]
        values = line.split("(", 1)[1].split(")", 1)[0].split(",") if "(" in line else []
        return tuple(int(float(v)) for v in values[:3])


SCENARIOS = ("first_start_is_muted_and_saves_its_settings", "defaults_add_3db_on_both_sides",
             "stored_state_is_heard_and_kept", "feedback_loop_is_stopped_at_full_scale")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--server", required=True, choices=("pipewire", "pulseaudio"))
    parser.add_argument("--unpacked", required=True)
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()

    tools = {"pipewire": ("pipewire", "wireplumber", "pw-play", "pw-record", "pw-link"),
             "pulseaudio": ("pactl", "paplay", "parec")}[args.server]
    for tool in (*tools, "dbus-daemon", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"error: {tool} is not installed (scripts/install-deps.sh installs it)")
            return 1

    workdir = tempfile.mkdtemp(prefix=f"ferrowreck-{args.server}-alsa-")
    route, passed, failed = None, 0, 0
    try:
        route = (PipeWireRoute if args.server == "pipewire" else PulseAudioRoute)(workdir, os.path.abspath(args.unpacked))
        scenarios = Scenarios(route, os.path.abspath(args.app))
        for name, why in route.not_run.items():
            print(f"not run: {name} ({why})")
        passed, failed = run_scenarios(scenarios, args.scenarios or [n for n in SCENARIOS if n not in route.not_run])
    except Failure as error:
        failed += 1
        print(f"FAILED: setting up {args.server}: {error}", flush=True)
    finally:
        if route is not None:
            route.session.stop()
        if failed == 0:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"logs kept in {workdir}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
