#!/usr/bin/python3
"""FerroWreck's LV2 in GStreamer 1.22 (the lv2 element of Debian's gstreamer1.0-plugins-bad), in a
private registry that sees only our bundle.

  - gst-inspect-1.0 lists the element, with the six knobs as properties named by port symbol;
  - the gst-launch-1.0 line docs/hosts.md shows runs and comes out at the expected level;
  - every knob on, wow and flutter too (FERROWRECK_SEED giving the plugin the renderer's seed),
    renders sample for sample as ferrowreck-render's 32-bit float output does, at several rates,
    with the input pushed in buffers of 1 to 48000 frames, and with each buffer's memory new;
  - a mono source through audioconvert comes out on both sides at the defaults' +3 dB;
  - the factory presets appear in GStreamer's preset interface, and loading one sets its knobs
    and sounds as the renderer's --preset, sample for sample.

Usage: gstreamer_host.py --bundle-dir <folder holding FerroWreck.lv2> --render <ferrowreck-render>
Runs with Debian's python3 (it needs python3-gi and GStreamer's introspection data).
"""

import argparse
import array
import math
import os
import subprocess
import sys
import tempfile

from hostaudio import (DEFAULTS_GAIN_DB, RENDER_FLAGS, first_difference, preset_knobs, read_float_wav, render_float,
                       rms, test_signal, write_float_wav)

ELEMENT = "ferrowreck-org-plugins-ferrowreck"  # GStreamer's name for our plugin URI
KNOBS = ("wow", "flutter", "bitcrusher", "ratecrush", "drywetcrush", "lowpass")

results = []


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


class GStreamer:
    def __init__(self, Gst):
        self.Gst = Gst

    def run(self, data, channels, rate, settings=None, buffer_frames=4096, preset=None, element_out=None):
        """Pushes data (interleaved F32LE) through our element in buffers of buffer_frames, each in
        new memory, and returns what comes out. settings are set as properties, or a preset loaded."""
        Gst = self.Gst
        caps = f"audio/x-raw,format=F32LE,layout=interleaved,rate={rate},channels={channels}"
        if channels == 2:
            caps += ",channel-mask=(bitmask)0x3"
        pipeline = Gst.parse_launch(
            f"appsrc name=src caps={caps} format=time ! audioconvert dithering=none noise-shaping=none ! "
            f"{ELEMENT} name=fx ! audio/x-raw,format=F32LE,channels=2 ! appsink name=sink sync=false")
        fx = pipeline.get_by_name("fx")
        # The element finds a preset by name only once it has listed its presets; its load_preset
        # answers False even when it loaded one, so what counts is the knobs it set.
        if preset is not None:
            if preset not in fx.get_preset_names():
                raise RuntimeError(f"the element does not list the preset {preset!r}")
            fx.load_preset(preset)
        for name, value in (settings or {}).items():
            fx.set_property(name, value)
        if element_out is not None:
            element_out.update({k: fx.get_property(k) for k in KNOBS})

        source, sink, out = pipeline.get_by_name("src"), pipeline.get_by_name("sink"), bytearray()
        sink.set_property("emit-signals", False)
        pipeline.set_state(Gst.State.PLAYING)
        raw, step, offset = data.tobytes(), buffer_frames * channels * 4, 0
        while offset < len(raw):
            chunk = raw[offset:offset + step]
            buffer = Gst.Buffer.new_wrapped(bytes(chunk))
            frames = len(chunk) // (4 * channels)
            buffer.pts = Gst.util_uint64_scale(offset // (4 * channels), Gst.SECOND, rate)
            buffer.duration = Gst.util_uint64_scale(frames, Gst.SECOND, rate)
            if source.emit("push-buffer", buffer) != Gst.FlowReturn.OK:
                raise RuntimeError("appsrc refused a buffer")
            offset += step
            out += self._drain(sink)
        source.emit("end-of-stream")
        while True:
            sample = sink.emit("try-pull-sample", 10 * Gst.SECOND)
            if sample is None:
                break
            out += self._bytes(sample)
        message = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
        pipeline.set_state(Gst.State.NULL)
        if message is not None:
            raise RuntimeError(message.parse_error()[0].message)
        result = array.array("f")
        result.frombytes(bytes(out))
        return result

    def _drain(self, sink):
        out = bytearray()
        while True:
            sample = sink.emit("try-pull-sample", 0)
            if sample is None:
                return out
            out += self._bytes(sample)

    def _bytes(self, sample):
        buffer = sample.get_buffer()
        ok, info = buffer.map(self.Gst.MapFlags.READ)
        try:
            return bytes(info.data)
        finally:
            buffer.unmap(info)


def inspect_checks(env):
    listed = subprocess.run(["gst-inspect-1.0", ELEMENT], capture_output=True, text=True, env=env, timeout=120)
    check(f"gst-inspect-1.0 lists the element {ELEMENT}", listed.returncode == 0,
          listed.stderr.strip()[-300:] if listed.returncode else "")
    missing = [k for k in KNOBS if f"\n  {k} " not in listed.stdout]
    check("its properties are the six knobs, by port symbol", listed.returncode == 0 and not missing,
          f"missing: {', '.join(missing)}" if missing else "")


def command_line_checks(env, renderer, work):
    """The command line docs/hosts.md shows: a WAV through the element with two knobs set, the 5 kHz tone
    about 40 dB down (the low-pass at 500 Hz, the crusher out of the mix)."""
    rate, frames = 48000, 48000
    tone = array.array("f", [0.25 * math.sin(2 * math.pi * 5000 * i / rate) for i in range(frames) for _ in range(2)])
    source, out = os.path.join(work, "tone5k.wav"), os.path.join(work, "gst-out.wav")
    write_float_wav(source, tone, 2, rate)
    run = subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={source}", "!", "wavparse", "!",
                          "audioconvert", "!", ELEMENT, "lowpass=500", "drywetcrush=0", "!", "audioconvert", "!",
                          "audio/x-raw,format=F32LE", "!", "wavenc", "!", "filesink", f"location={out}"],
                         capture_output=True, text=True, env=env, timeout=120)
    if run.returncode != 0:
        check("gst-launch-1.0 runs the line docs/hosts.md shows", False, run.stderr.strip()[-300:])
        return
    data, channels = read_float_wav(out)
    reference = render_float(renderer, source, os.path.join(work, "render5k.wav"), ["--lowpass", "500", "--mix", "0"])
    gains = [20 * math.log10(rms(data, c, channels, 4800) / rms(tone, c, 2, 4800)) for c in range(channels)]
    expected = [20 * math.log10(rms(reference, c, 2, 4800) / rms(tone, c, 2, 4800)) for c in range(2)]
    check("gst-launch-1.0 with lowpass=500 drywetcrush=0: a 5 kHz tone as far down as in the renderer, both sides",
          channels == 2 and all(abs(g - e) < 0.1 for g, e in zip(gains, expected)) and all(g < -35 for g in gains),
          ", ".join(f"{g:+.2f} dB" for g in gains) + f"; renderer {expected[0]:+.2f} dB")


def render_checks(gst, renderer, work):
    """Every knob on, wow and flutter too (the plugin seeded as the renderer is, by FERROWRECK_SEED),
    against the renderer over rates and the sizes of the buffers GStreamer hands on: sample for
    sample, as the modulation lies on a grid of its own whatever the host's blocks."""
    crushed = {"wow": 0.0, "flutter": 0.0, "bitcrusher": 8.0, "ratecrush": 0.5, "drywetcrush": 0.7, "lowpass": 5000.0}
    wobbling = dict(crushed, wow=6.0, flutter=3.0)
    cases = [(44100, 4096, wobbling), (48000, 1, wobbling), (48000, 7, wobbling), (48000, 480, crushed),
             (48000, 512, wobbling), (48000, 48000, wobbling), (96000, 1000, wobbling),
             (44100, 3000, dict(crushed, wow=30.0, flutter=10.0, lowpass=22000.0))]
    for rate, buffer_frames, settings in cases:
        seconds = 0.25 if buffer_frames == 1 else 1.0
        data = test_signal(int(seconds * rate), 2, rate)
        source = os.path.join(work, f"signal{rate}.wav")
        write_float_wav(source, data, 2, rate)
        flags = [arg for k, v in settings.items() for arg in (RENDER_FLAGS[k], repr(v))]
        reference = render_float(renderer, source, os.path.join(work, "reference.wav"), flags)
        got = gst.run(data, 2, rate, settings, buffer_frames)
        what = f"{rate} Hz, wow {settings['wow']:g}, flutter {settings['flutter']:g}, buffers of {buffer_frames} frames"
        difference = first_difference(got, reference)
        check(f"{what}: sample for sample the renderer's output", difference is None,
              difference or f"{len(got) // 2} frames")


def mono_checks(gst):
    """A mono source through audioconvert: the effect on both sides at the defaults' +3 dB over what
    audioconvert makes of the source."""
    rate = 48000
    tone = array.array("f", [0.25 * math.sin(2 * math.pi * 1000 * i / rate) for i in range(rate)])
    got = gst.run(tone, 1, rate)
    gains = [20 * math.log10(rms(got, c, 2, 4800) / rms(tone, 0, 1, 4800)) for c in range(2)]
    # audioconvert puts a mono source on both sides at its own level (measured: 0 dB each).
    check(f"a mono source comes out on both sides at {DEFAULTS_GAIN_DB:+.2f} dB", len(got) == 2 * rate and
          all(abs(g - DEFAULTS_GAIN_DB) < 0.2 for g in gains), ", ".join(f"{g:+.2f} dB" for g in gains))


def preset_checks(gst, Gst, renderer, work):
    fx = Gst.ElementFactory.make(ELEMENT, None)
    names = sorted(fx.get_preset_names())
    expected = sorted(line[:20].strip() for line in subprocess.run(
        [renderer, "--list-presets"], capture_output=True, text=True, timeout=60).stdout.splitlines())
    check("GStreamer's preset interface lists every factory preset", names == expected and len(names) >= 10,
          f"{len(names)}: {', '.join(names)}")

    rate = 48000
    data = test_signal(rate, 2, rate)
    source = os.path.join(work, "preset-signal.wav")
    write_float_wav(source, data, 2, rate)
    for name in expected:
        knobs = preset_knobs(renderer, name, work)
        taken = {}
        try:
            got = gst.run(data, 2, rate, preset=name, element_out=taken)
        except RuntimeError as e:
            check(f"preset {name}: loads in GStreamer", False, str(e))
            continue
        check(f"preset {name}: loading it sets the element's six knobs",
              all(abs(taken[k] - knobs[k]) <= 1e-5 * max(1.0, abs(knobs[k])) for k in KNOBS),
              ", ".join(f"{k} {taken[k]:g}/{knobs[k]:g}" for k in KNOBS))
        reference = render_float(renderer, source, os.path.join(work, "preset-reference.wav"), ["--preset", name])
        difference = first_difference(got, reference)
        check(f"preset {name}: sample for sample the renderer's --preset", difference is None, difference or "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True)
    parser.add_argument("--render", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="ferrowreck-gst-") as work:
        # A registry of our own, so GStreamer scans the bundle afresh and nothing of the user's leaks in.
        os.environ.update(LV2_PATH=os.path.abspath(args.bundle_dir), HOME=work, FERROWRECK_SEED="1",
                          GST_REGISTRY=os.path.join(work, "registry.bin"), XDG_CACHE_HOME=os.path.join(work, "cache"))
        env = dict(os.environ)
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
        Gst.init(None)

        inspect_checks(env)
        if not results[0]:
            print("0 passed, 1 failed")
            return 1
        gst = GStreamer(Gst)
        command_line_checks(env, args.render, work)
        render_checks(gst, args.render, work)
        mono_checks(gst)
        preset_checks(gst, Gst, args.render, work)

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
