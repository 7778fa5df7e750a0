#!/usr/bin/env python3
"""FerroWreck's LV2 in ecasound 2.9 (Debian's ecasound), which sets the six control ports by
position in port order from its -elv2 option.

  - with wow and flutter on (FERROWRECK_SEED giving the plugin the renderer's seed), the plugin
    renders sample for sample as ferrowreck-render's 32-bit float output does, at ecasound's block
    sizes from 1 to 65536 frames;
  - values beyond a knob's range act as its end, and a value that is not a number is ignored (the
    knob stays where it was: its default here);
  - a mono file with -chcopy:1,2 comes out on both sides at the defaults' +3 dB (without it
    ecasound feeds the plugin's right input silence).

Usage: ecasound_host.py --bundle-dir <folder holding FerroWreck.lv2> --uri <URI> --render <ferrowreck-render>
"""

import argparse
import array
import math
import os
import subprocess
import sys
import tempfile

from hostaudio import (DEFAULTS_GAIN_DB, RENDER_FLAGS, first_difference, read_float_wav, render_float, rms,
                       test_signal, write_float_wav)

RATE = 48000
PORTS = ("wow", "flutter", "bitcrusher", "ratecrush", "drywetcrush", "lowpass")  # the control ports' order
DEFAULTS = {"wow": "0", "flutter": "0", "bitcrusher": "1", "ratecrush": "0.0075", "drywetcrush": "0.5", "lowpass": "22000"}

results = []


def check(what, passed, figure=""):
    results.append(passed)
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def ecasound(env, uri, source, out, values, channels=2, block=None, extra=()):
    """Runs source through the plugin; values by port symbol (ecasound takes all six by position)."""
    arguments = ["ecasound", "-q", "-x", f"-f:f32_le,{channels},{RATE}", "-i", source, f"-f:f32_le,2,{RATE}", "-o", out,
                 *extra, f"-elv2:{uri}," + ",".join(values[p] for p in PORTS)]
    if block is not None:
        arguments.insert(1, f"-b:{block}")
    run = subprocess.run(arguments, capture_output=True, text=True, env=env, timeout=300)
    if run.returncode != 0 or not os.path.exists(out):
        raise RuntimeError(f"ecasound ended with {run.returncode}: {(run.stdout + run.stderr).strip()[-300:]}")
    return read_float_wav(out)[0]


def compare(env, uri, renderer, work, what, values, taken, block=None):
    """The plugin in ecasound with values against the renderer with the values the knobs take."""
    source = os.path.join(work, "signal.wav")
    if not os.path.exists(source):
        write_float_wav(source, test_signal(RATE, 2, RATE), 2, RATE)
    flags = [arg for p in PORTS for arg in (RENDER_FLAGS[p], taken[p])]
    reference = render_float(renderer, source, os.path.join(work, "reference.wav"), flags)
    try:
        got = ecasound(env, uri, source, os.path.join(work, "out.wav"), values, block=block)
    except RuntimeError as e:
        check(what, False, str(e))
        return
    difference = first_difference(got, reference)
    check(what, difference is None, difference or f"{len(got) // 2} frames")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle-dir", required=True)
    parser.add_argument("--uri", required=True)
    parser.add_argument("--render", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="ferrowreck-ecasound-") as work:
        # The renderer's seed for every instance, so the flutter is the renderer's too.
        env = dict(os.environ, LV2_PATH=os.path.abspath(args.bundle_dir), HOME=work, FERROWRECK_SEED="1")
        crushed = dict(DEFAULTS, bitcrusher="8", ratecrush="0.5", drywetcrush="0.7", lowpass="5000")
        wobbling = dict(crushed, wow="12", flutter="4")
        for block in (1, 64, 512, 1000, 4096, 65536):
            compare(env, args.uri, args.render, work, f"wow and flutter on, blocks of {block} frames: sample for sample "
                    "the renderer's output", wobbling, wobbling, block)
        compare(env, args.uri, args.render, work, "crushed, blocks of 4096 frames: sample for sample the renderer's "
                "output", crushed, crushed, 4096)

        beyond = dict(crushed, bitcrusher="40", ratecrush="-3", drywetcrush="2", lowpass="99999")
        compare(env, args.uri, args.render, work, "values beyond the ranges act as the knobs' ends", beyond,
                dict(crushed, bitcrusher="14", ratecrush="0.0075", drywetcrush="1", lowpass="22000"))
        compare(env, args.uri, args.render, work, "a low-pass that is not a number is ignored (it stays at 22000)",
                dict(crushed, lowpass="nan"), dict(crushed, lowpass="22000"))

        tone = array.array("f", [0.25 * math.sin(2 * math.pi * 1000 * i / RATE) for i in range(RATE)])
        mono = os.path.join(work, "mono.wav")
        write_float_wav(mono, tone, 1, RATE)
        try:
            got = ecasound(env, args.uri, mono, os.path.join(work, "mono-out.wav"), DEFAULTS, channels=1,
                           extra=["-chcopy:1,2"])
            gains = [20 * math.log10(max(rms(got, c, 2, 4800), 1e-9) / rms(tone, 0, 1, 4800)) for c in range(2)]
            check(f"a mono file with -chcopy:1,2 comes out on both sides at {DEFAULTS_GAIN_DB:+.2f} dB",
                  all(abs(g - DEFAULTS_GAIN_DB) < 0.2 for g in gains), ", ".join(f"{g:+.2f} dB" for g in gains))
        except RuntimeError as e:
            check("a mono file with -chcopy:1,2", False, str(e))

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
