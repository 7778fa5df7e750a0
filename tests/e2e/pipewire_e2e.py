#!/usr/bin/env python3
"""The real FerroWreck app on PipeWire's JACK, as a desktop with PipeWire runs it (`pw-jack FerroWreck`).

A private PipeWire session (its own runtime folder, HOME and D-Bus; nothing machine-wide is touched)
with WirePlumber, a null sink ("FW null sink", whose monitor PipeWire's JACK lists as output ports)
and a virtual source ("FW source"); Xvfb is the display. Scenarios:
- many starts: each comes up playing into the sink and listening to the source, never to the sink's
  monitor, and quits cleanly on SIGTERM (JUCE's JACK devices were called into after deletion here);
- a feedback loop made on purpose (the sink's monitor patched into the app's input): nothing beyond
  full scale reaches the sink, the loop falls silent, and the app has muted its input.

Usage: pipewire_e2e.py --app <FerroWreck binary> [--starts N]
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

from standalone_e2e import Failure, expect, read_settings, run_scenarios, wait_for, write_settings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts"))
from hostaudio import read_float_wav  # noqa: E402

SINK, SOURCE = "FW null sink", "FW source"
NULL_DEVICES = """context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "fw_sink" node.description = "%s"
             media.class = "Audio/Sink" audio.position = [ FL FR ] object.linger = true } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "fw_source" node.description = "%s"
             media.class = "Audio/Source/Virtual" audio.position = [ FL FR ] object.linger = true } }
]
""" % (SINK, SOURCE)


class PrivateSession:
    """Xvfb and a private desktop session: its own runtime folder, HOME and D-Bus (nothing
    machine-wide is touched). Every process started is stopped by PID."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.processes = []
        self.runtime = runtime = os.path.join(workdir, "run")
        os.makedirs(runtime, mode=0o700)
        self.home = os.path.join(workdir, "home")
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        env = {k: v for k, v in os.environ.items() if k not in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER")}
        env.update(XDG_RUNTIME_DIR=runtime, HOME=self.home, XDG_CONFIG_HOME=self.config,
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/bus")
        self.env = env
        self.display = self._start_display()
        self.env["DISPLAY"] = self.display
        self.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]], "dbus.log")
        wait_for(lambda: os.path.exists(f"{runtime}/bus"), 10, "the session bus")

    def spawn(self, args, log_name, env=None):
        log = open(os.path.join(self.workdir, log_name), "ab")
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env or self.env)
        self.processes.append(process)
        return process

    def _start_display(self):
        for number in range(140, 190):
            if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                display = f":{number}"
                xvfb = self.spawn(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], "xvfb.log")
                def ready():
                    expect(xvfb.poll() is None, "Xvfb exited")
                    return subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0
                wait_for(ready, 20, "the X display")
                return display
        raise Failure("no free X display number")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Session(PrivateSession):
    """A private PipeWire session with WirePlumber, the null sink and the virtual source."""

    def __init__(self, workdir):
        super().__init__(workdir)
        os.makedirs(os.path.join(self.config, "pipewire", "pipewire.conf.d"))
        with open(os.path.join(self.config, "pipewire", "pipewire.conf.d", "10-null.conf"), "w") as f:
            f.write(NULL_DEVICES)
        self.spawn(["pipewire"], "pipewire.log")
        wait_for(lambda: os.path.exists(f"{self.runtime}/pipewire-0"), 10, "PipeWire")
        self.spawn(["wireplumber"], "wireplumber.log")
        wait_for(lambda: f"{SINK}:monitor_FL" in self.jack_ports() and f"{SOURCE}:capture_FL" in self.jack_ports(),
                 20, "the null sink and the virtual source")

    def jack(self, *args):
        result = subprocess.run(["pw-jack", *args], capture_output=True, text=True, env=self.env, timeout=20)
        return result.stdout

    def jack_ports(self):
        return self.jack("jack_lsp").split("\n")

    def connections(self):
        """{port: [connected ports]} as PipeWire's JACK shows them."""
        found, port = {}, None
        for line in self.jack("jack_lsp", "-c").split("\n"):
            if not line.strip():
                continue
            if line.startswith((" ", "\t")):
                found.setdefault(port, []).append(line.strip())
            else:
                port = line
                found.setdefault(port, [])
        return found


class App:
    """The app started as a desktop starts it: on PipeWire's JACK (`pw-jack`), or with no launcher
    (it then finds no JACK server and plays through ALSA's default). The settings file is replaced
    by the one given, or removed, unless kept from the last start."""

    def __init__(self, session, binary, settings=None, launcher=("pw-jack",), keep_settings=False, env=None):
        self.session = session
        self.settings_file = os.path.join(session.home, ".config", "FerroWreck.settings")
        if os.path.exists(self.settings_file) and not keep_settings:
            os.remove(self.settings_file)
        if settings is not None:
            write_settings(self.settings_file, settings)
        self.process = session.spawn([*launcher, binary], "app.log", env)

    def ports(self):
        """The ports of the app's playing client (the one whose first output reaches the sink), or {}.
        JUCE opens short-lived clients of the same name while it looks at devices."""
        ours = {p: c for p, c in self.session.connections().items() if p.startswith("FerroWreck")}
        playing = [p.rsplit(":", 1)[0] for p, c in ours.items()
                   if p.endswith(":out_1") and any(x.startswith(SINK + ":playback") for x in c)]
        return {p: c for p, c in ours.items() if p.rsplit(":", 1)[0] in playing}

    def quit(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the app did not quit within 30 s of SIGTERM")

    def settings(self):
        return read_settings(self.settings_file)


def write_burst(path, seconds=0.1, amplitude=0.25):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        frames = bytearray()
        for i in range(int(48000 * seconds)):
            v = int(amplitude * 32767 * (1 if (i // 55) % 2 == 0 else -1))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


class Scenarios:
    def __init__(self, session, app_binary, starts):
        self.session, self.app_binary, self.starts = session, app_binary, starts

    def starts_cleanly_and_never_listen_to_the_monitor(self):
        for i in range(self.starts):
            app = App(self.session, self.app_binary)
            def connected():
                expect(app.process.poll() is None, f"start {i + 1}: the app died with {app.process.returncode}")
                return app.ports()
            # From the moment it plays, and a second later.
            first = wait_for(connected, 20, f"start {i + 1}: the app's output in the sink")
            time.sleep(1.0)
            expect(app.process.poll() is None, f"start {i + 1}: the app died with {app.process.returncode}")
            ports = app.ports()
            expect(ports, f"start {i + 1}: the app no longer plays into the sink")
            ports.update({p + " (at first)": c for p, c in first.items()})
            heard = [c for p, cs in ports.items() if ":in_" in p for c in cs]
            expect(all(not c.startswith(SINK) for c in heard), f"start {i + 1}: the app listens to {heard} ({ports})")
            expect(any(c.startswith(SOURCE + ":capture") for c in heard), f"start {i + 1}: the app listens to {heard}, not the source")
            code = app.quit()
            expect(code == 0, f"start {i + 1}: the app exited with {code} on SIGTERM")

    def feedback_loop_is_stopped_at_full_scale(self):
        app = App(self.session, self.app_binary, {"shouldMuteInput": "0"})
        wait_for(lambda: any(p.endswith(":in_1") for p in app.ports()), 20, "the app playing into the sink")
        time.sleep(1.0)
        in_port = next(p for p in app.ports() if p.endswith(":in_1"))
        workdir = self.session.workdir
        burst, recording = os.path.join(workdir, "burst.wav"), os.path.join(workdir, "sink.wav")
        write_burst(burst)
        recorder = self.session.spawn(["pw-record", "--target", "fw_sink", "-P", "stream.capture.sink=true",
                                       "--format", "f32", "--rate", "48000", "--channels", "2", recording], "pw-record.log")
        time.sleep(1.0)
        self.session.jack("jack_connect", f"{SINK}:monitor_FL", in_port)
        time.sleep(0.3)
        subprocess.run(["pw-play", "--target", "fw_sink", burst], env=self.session.env, timeout=20, check=True)
        time.sleep(3.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(10)
        code = app.quit()
        expect(code == 0, f"the app exited with {code}")

        samples, _ = read_float_wav(recording)
        expect(len(samples) > 48000 * 2 * 3, f"the sink's recording holds only {len(samples)} samples")
        peak = max(abs(x) for x in samples)
        tail = max(abs(x) for x in samples[-2 * 48000:])
        print(f"  loop: the sink's largest sample {peak:.4f}, in its last second {tail:.6f}")
        # The burst (0.25) plus the app's output, limited to full scale, meet in the sink's mix.
        expect(peak <= 1.25 + 1e-6, f"the sink received {peak:.3f}: a runaway got through")
        expect(tail < 1e-3, f"the loop still sounds in the last second ({tail:.4f})")
        expect(app.settings().get("shouldMuteInput") == "1", "the app did not mute its input")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()

    for tool in ("pipewire", "wireplumber", "pw-jack", "pw-record", "pw-play", "dbus-daemon"):
        if shutil.which(tool) is None:
            print(f"error: {tool} is not installed (scripts/install-deps.sh installs it)")
            return 1

    workdir = tempfile.mkdtemp(prefix="ferrowreck-pipewire-")
    session, passed, failed = None, 0, 0
    try:
        session = Session(workdir)
        scenarios = Scenarios(session, os.path.abspath(args.app), args.starts)
        passed, failed = run_scenarios(scenarios, args.scenarios or [n for n in vars(Scenarios) if not n.startswith("_")])
    except Failure as error:
        failed += 1
        print(f"FAILED: setting up PipeWire: {error}", flush=True)
    finally:
        if session is not None:
            session.stop()
        if failed == 0:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print(f"logs kept in {workdir}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
