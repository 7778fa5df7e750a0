#!/usr/bin/env python3
"""FerroWreck's LV2 as a system-wide effect in PipeWire 0.3 (its filter-chain module), in a private
PipeWire session with WirePlumber (nothing machine-wide is touched).

The filter is a virtual sink ("FW filter") whose output is linked to the session's null sink; a
tone is played into the filter with pw-play and the null sink's monitor recorded with pw-record:
  - at the defaults, both sides +3 dB;
  - with the low-pass at 500 Hz and the crusher out of the mix (set in the filter's graph), a 5 kHz
    tone as far down as the output low-pass puts it;
  - a tone on the left only leaves the right side silent (no crosstalk).

Usage: pipewire_filter_chain.py --bundle-dir <folder holding only FerroWreck.lv2> --uri <URI>
"""

import argparse
import array
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from hostaudio import DEFAULTS_GAIN_DB, lowpass_gain_db, read_float_wav, write_float_wav  # noqa: E402
from pipewire_e2e import Session  # noqa: E402
from standalone_e2e import Failure, wait_for  # noqa: E402

RATE = 48000
FILTER = "FW filter"

FILTER_CONFIG = """context.properties = { log.level = 2 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-filter-chain
    args = {
      node.description = "%(filter)s"
      media.name = "%(filter)s"
      filter.graph = {
        nodes = [ { type = lv2 name = fw plugin = "%(uri)s" control = { %(controls)s } } ]
        inputs = [ "fw:in_l" "fw:in_r" ]
        outputs = [ "fw:out_l" "fw:out_r" ]
      }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "fw_filter_in" media.class = "Audio/Sink" }
      playback.props = { node.name = "fw_filter_out" node.autoconnect = false }
    }
  }
]
"""

results = []


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def write_tone(path, frequency, left, right, seconds=1.0):
    t = [math.sin(2 * math.pi * frequency * i / RATE) for i in range(int(RATE * seconds))]
    write_float_wav(path, array.array("f", [v for x in t for v in (left * x, right * x)]), 2, RATE)


def measure(session, uri, bundle_dir, work, name, controls, frequency, left=0.25, right=0.25):
    """The filter with these controls between pw-play and the null sink: the level of each side of
    the recorded sink (dB against the tone's level on the louder side), or None if it did not run."""
    config = os.path.join(work, f"{name}.conf")
    with open(config, "w") as f:
        f.write(FILTER_CONFIG % {"filter": FILTER, "uri": uri,
                                 "controls": " ".join(f'"{k}" = {v}' for k, v in controls.items())})
    env = dict(session.env, LV2_PATH=bundle_dir)
    chain = session.spawn(["pipewire", "-c", config], f"{name}-filter.log", env)
    recorder = None
    try:
        wait_for(lambda: chain.poll() is not None or any(p.startswith(FILTER) for p in session.jack_ports()), 20,
                 "the filter's ports")
        if chain.poll() is not None:
            raise Failure(f"the filter-chain process ended with {chain.returncode}")
        # Its output goes to the null sink, and nowhere else.
        for side in ("FL", "FR"):
            linked = subprocess.run(["pw-link", f"fw_filter_out:output_{side}", f"fw_sink:playback_{side}"],
                                    env=session.env, capture_output=True, text=True, timeout=20)
            if linked.returncode != 0:
                raise Failure(f"pw-link could not link the filter's {side} output: {linked.stderr.strip()}")
        tone, recording = os.path.join(work, f"{name}-tone.wav"), os.path.join(work, f"{name}-rec.wav")
        write_tone(tone, frequency, left, right)
        recorder = subprocess.Popen(["pw-record", "--target", "fw_sink", "-P", "stream.capture.sink=true",
                                     "--format", "f32", "--rate", str(RATE),
                                     "--channels", "2", recording], env=session.env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        subprocess.run(["pw-play", "--target", "fw_filter_in", tone], env=session.env, capture_output=True, timeout=30)
        time.sleep(0.3)
    finally:
        if recorder is not None:
            recorder.terminate()
            recorder.wait(10)
        chain.terminate()
        chain.wait(10)
    samples = read_float_wav(recording)[0]
    sides = [samples[0::2], samples[1::2]]
    # The tone's steady part: the loudest half second of the louder side.
    window = RATE // 2
    loud = max(range(2), key=lambda c: max((abs(s) for s in sides[c]), default=0))
    energy = [s * s for s in sides[loud]]
    if len(energy) < window:
        return None
    start = max(range(0, len(energy) - window + 1, RATE // 20), key=lambda a: sum(energy[a:a + window]))
    level = max(left, right) / math.sqrt(2)
    return [20 * math.log10(max(math.sqrt(sum(s * s for s in side[start:start + window]) / window), 1e-9) / level)
            for side in sides]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True)
    parser.add_argument("--uri", required=True)
    args = parser.parse_args()
    bundle_dir = os.path.abspath(args.bundle_dir)

    with tempfile.TemporaryDirectory(prefix="ferrowreck-filter-chain-") as work:
        session = Session(work)
        try:
            cases = [
                ("defaults", {}, 1000, 0.25, 0.25, [DEFAULTS_GAIN_DB, DEFAULTS_GAIN_DB], 0.2),
                ("lowpass", {"lowpass": 500.0, "drywetcrush": 0.0}, 5000, 0.25, 0.25,
                 [lowpass_gain_db(500, 5000, RATE)] * 2, 0.5),
                ("left", {}, 1000, 0.25, 0.0, [DEFAULTS_GAIN_DB, None], 0.2),
            ]
            for name, controls, frequency, left, right, expected, tolerance in cases:
                what = (f"filter-chain, {name} ({', '.join(f'{k} = {v:g}' for k, v in controls.items()) or 'no controls'}),"
                        f" {frequency} Hz" + (", left only" if right == 0 else ""))
                try:
                    gains = measure(session, args.uri, bundle_dir, work, name, controls, frequency, left, right)
                except Failure as e:
                    check(what, False, str(e))
                    continue
                passed = gains is not None and all(
                    (g < -80 if e is None else abs(g - e) <= tolerance) for g, e in zip(gains, expected))
                shown = ", ".join("silent" if e is None else f"{e:+.2f} dB" for e in expected)
                check(f"{what}: {shown}", passed, ", ".join(f"{g:+.2f} dB" for g in gains) if gains else "nothing recorded")
        finally:
            session.stop()
            if results.count(False):
                for log in sorted(os.listdir(work)):
                    if log.endswith(".log"):
                        print(f"--- {log}:\n" + open(os.path.join(work, log), errors="replace").read()[-1500:])

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
