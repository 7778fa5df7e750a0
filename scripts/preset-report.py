#!/usr/bin/python3
"""Measures every factory preset through ferrowreck-render on test material made here by code, and
prints two tables (Markdown): each preset with what it is for (the preset table's own words), and
what each measurably does:

  - loudness: the RMS change on a voice-like signal, a drum loop and a chord (the lowest and highest);
  - peak: the output's peak in dBFS when each of those peaks at -1 dBFS going in;
  - wobble: the pitch swing of a 1 kHz tone in cents, peak to peak (1st to 99th percentile), and the
    rate it mostly swings at (3.5 Hz for wow; flutter is noise round 40 Hz);
  - crush: the bits of the crushed part and its sample rate at 44.1 and 48 kHz (from the knobs, as
    the crusher computes them), with how much of it the blend lets through;
  - band: where the response to noise stays within 20 dB of its strongest;
  - nearest: the other preset that sounds most alike, and how far apart the two are: the largest of
    three differences, each in steps a listener clearly hears (so two presets 1 or more apart
    differ clearly in at least one way, and the test run fails on any pair closer than that):
      timbre: the RMS of their 1/6-octave band differences on the material, each preset's level
        matched first (a level alone is not another sound), in steps of 2 dB (a 5 dB shelf over the
        top octave and a half, which anyone hears on a mix);
      wobble: the ratio of their swings, with 10 cents added to each (a vibrato much under that is
        not heard), in steps of x1.5;
      crush: the crushed part's step noise (a step of 2^-bits at its share of the blend, floored at
        -80 dB) in steps of 6 dB (a bit), and its sample rate at 48 kHz in steps of half an octave.

Usage: preset-report.py <ferrowreck-render> [--rate 48000] [--check README.md]
  --check: fail unless the README's table is the one printed and every two presets are at least 1
  apart (the test run uses it).
Needs numpy and soundfile (Debian's python3-numpy and python3-soundfile). Renders with --seed 1 --tail 0 into a temporary folder.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile

RATE = 48000
WOW_HZ = 3.5


def write_wav(path, audio, rate):
    """Stereo 32-bit float WAV of a (channels, n) array (mono arrays are put on both sides)."""
    audio = np.atleast_2d(np.asarray(audio, dtype=np.float32))
    if audio.shape[0] == 1:
        audio = np.vstack([audio, audio])
    soundfile.write(path, audio.T, rate, subtype="FLOAT", format="WAV")


def read_wav(path):
    """(channels, n) float32, as written."""
    audio, _ = soundfile.read(path, dtype="float32", always_2d=True)
    return audio.T


# Test material, made the same way every time.

def voice(rate, seconds=4.0):
    """A voice-like signal: a wandering glottal pitch through three moving formants, in syllables."""
    t = np.arange(int(rate * seconds)) / rate
    f0 = 140 + 30 * np.sin(2 * np.pi * 0.7 * t) + 15 * np.sin(2 * np.pi * 2.3 * t)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    formants = [(500 + 200 * np.sin(2 * np.pi * 1.1 * t), 80), (1500 + 500 * np.sin(2 * np.pi * 0.9 * t), 120),
                (2500, 160)]
    signal = np.zeros_like(t)
    for k in range(1, 40):
        frequency = k * f0
        gain = sum(np.exp(-0.5 * ((frequency - centre) / width) ** 2) for centre, width in formants) / k ** 0.5
        signal += np.where(frequency < rate / 2, gain, 0) * np.sin(k * phase)
    syllables = np.clip(np.sin(2 * np.pi * 4 * t), 0, None) ** 0.5
    return signal * syllables


def drums(rate, seconds=4.0):
    """Kick, snare and hats at 120 bpm."""
    n = int(rate * seconds)
    out, rng = np.zeros(n), np.random.default_rng(7)
    beat = rate // 2
    for start in range(0, n, beat // 2):
        length = min(n - start, rate // 3)
        t = np.arange(length) / rate
        index = start // (beat // 2)
        if index % 4 == 0:  # kick
            out[start:start + length] += np.sin(2 * np.pi * (50 * t + 60 * (1 - np.exp(-t * 30)) / 30)) * np.exp(-t * 12)
        if index % 4 == 2:  # snare
            out[start:start + length] += (0.6 * rng.standard_normal(length) + 0.4 * np.sin(2 * np.pi * 190 * t)) * np.exp(-t * 25)
        hat = rng.standard_normal(length)
        hat = np.diff(hat, prepend=0)  # bright
        out[start:start + length] += 0.25 * hat * np.exp(-t * 80)
    return out


def chord(rate, seconds=4.0):
    """A piano-like C major chord: decaying partials, struck twice."""
    t = np.arange(int(rate * seconds)) / rate
    out = np.zeros_like(t)
    for note in (261.63, 329.63, 392.0, 523.25):
        for k in range(1, 12):
            if k * note < rate / 2:
                out += np.sin(2 * np.pi * k * note * t * (1 + 0.0004 * k * k)) * np.exp(-t * (0.6 + 0.35 * k)) / k
    return out + np.roll(out, int(rate * seconds / 2)) * 0.8


def peak_normalised(x, dbfs=-1.0):
    return x / np.max(np.abs(x)) * 10 ** (dbfs / 20)


# Measures.

def rms_db(x):
    return 10 * np.log10(np.mean(np.square(x)) + 1e-30)


def wobble(tone_out, rate):
    """Cents peak to peak (1st to 99th percentile) of a 1 kHz tone, and the rate it swings at most."""
    x = tone_out[0]
    # The analytic signal of the tone's band alone (the crusher's images and the hiss left out).
    spectrum = np.fft.fft(x)
    frequencies = np.fft.fftfreq(len(x), 1 / rate)
    analytic = np.fft.ifft(spectrum * np.where((frequencies > 500) & (frequencies < 2000), 2.0, 0.0))
    phase = np.unwrap(np.angle(analytic))
    frequency = np.diff(phase) * rate / (2 * np.pi)
    steady = frequency[rate // 2:-rate // 2]
    block = rate // 1000  # 1 ms means
    steady = steady[:len(steady) // block * block].reshape(-1, block).mean(axis=1)
    cents = 1200 * np.log2(np.clip(steady, 1, None) / 1000.0)
    swing = float(np.percentile(cents, 99) - np.percentile(cents, 1))
    trace = cents - np.mean(cents)
    power = np.abs(np.fft.rfft(trace * np.hanning(len(trace)))) ** 2
    rates = np.fft.rfftfreq(len(trace), 1 / 1000)
    power[rates < 1] = 0
    peak = int(np.argmax(power))
    # The peak's frequency between bins (a parabola through the three).
    a, b, c = np.log(power[peak - 1:peak + 2] + 1e-30) if 0 < peak < len(power) - 1 else (0.0, 0.0, 0.0)
    offset = 0.5 * (a - c) / (a - 2 * b + c) if a - 2 * b + c != 0 else 0.0
    return swing, float(rates[peak] + offset * (rates[1] - rates[0]))


def band_levels(x, rate):
    """Power in 1/6-octave bands from 50 Hz to 16 kHz, in dB."""
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    frequencies = np.fft.rfftfreq(x.shape[-1], 1 / rate)
    edges = 50 * 2 ** (np.arange(0, 6 * math.log2(16000 / 50) + 1) / 6)
    return np.array([10 * np.log10(spectrum[..., (frequencies >= a) & (frequencies < b)].sum() + 1e-30)
                     for a, b in zip(edges, edges[1:])]), edges


def band_20db(noise_in, noise_out, rate):
    levels_in, edges = band_levels(noise_in[0], rate)
    levels_out, _ = band_levels(noise_out[0], rate)
    response = levels_out - levels_in
    inside = np.nonzero(response >= response.max() - 20)[0]
    return edges[inside[0]], edges[inside[-1] + 1]


def db(value):
    """+1.2, -0.4, and 0.0 rather than -0.0."""
    return "0.0" if abs(value) < 0.05 else f"{value:+.1f}"


def effective_rate(aliasing, rate):
    """The crusher's hold: a whole number of samples, floor (rate / (rate - aliasing x 40 kHz))."""
    target = rate - aliasing * 40000
    hold = int(rate / target) if target > 0 and rate / target > 1 else 1
    return rate / hold


def differences(a, b):
    """How far apart two measured presets sound, axis by axis, in clearly heard steps (see above)."""
    timbre = np.sqrt(np.mean([np.mean((d - d.mean()) ** 2) for d in (x - y for x, y in zip(a["bands"], b["bands"]))]))
    wobble_steps = abs(math.log((a["swing"] + 10) / (b["swing"] + 10))) / math.log(1.5)

    def step_noise(knobs):
        share = knobs["DRYWETCRUSH"]
        return max(20 * math.log10(max(share * 2.0 ** -(17 - knobs["BITCRUSHER"]), 1e-30)), -80.0)

    def held_rate(knobs):
        return effective_rate(knobs["RATECRUSH"], 48000) if knobs["DRYWETCRUSH"] > 0 else 48000

    crush = max(abs(step_noise(a["knobs"]) - step_noise(b["knobs"])) / 6,
                abs(math.log2(held_rate(a["knobs"]) / held_rate(b["knobs"]))) / 0.5)
    return {"timbre": float(timbre) / 2, "wobble": wobble_steps, "crush": crush}


def state_knobs(renderer, name, folder):
    import xml.etree.ElementTree as ET
    path = os.path.join(folder, "knobs.state")
    subprocess.run([renderer, "--quiet", "--overwrite", "--preset", name, "--save-state", path], check=True)
    blob = open(path, "rb").read()
    xml = blob[8:8 + int.from_bytes(blob[4:8], "little")].rstrip(b"\0")
    return {p.get("id"): float(p.get("value")) for p in ET.fromstring(xml).iter("PARAM")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("renderer")
    parser.add_argument("--rate", type=int, default=RATE)
    parser.add_argument("--check", help="a README whose preset table must be this report")
    args = parser.parse_args()
    rate = args.rate

    listed = subprocess.run([args.renderer, "--list-presets"], capture_output=True, text=True, check=True).stdout
    descriptions = {line[:20].strip(): line[20:].strip() for line in listed.splitlines()}
    names = list(descriptions)
    material = {"voice": peak_normalised(voice(rate)), "drums": peak_normalised(drums(rate)),
                "chord": peak_normalised(chord(rate))}
    t = np.arange(rate * 8) / rate
    tone = 0.25 * np.sin(2 * np.pi * 1000 * t)
    noise = 0.1 * np.random.default_rng(3).standard_normal(rate * 4)

    with tempfile.TemporaryDirectory(prefix="ferrowreck-presets-") as folder:
        inputs = {}
        for key, signal in list(material.items()) + [("tone", tone), ("noise", noise)]:
            inputs[key] = os.path.join(folder, f"{key}.wav")
            write_wav(inputs[key], signal, rate)

        rows, spectra = [], {}
        for name in names:
            out = {}
            for key, path in inputs.items():
                target = os.path.join(folder, f"out-{key}.wav")
                subprocess.run([args.renderer, path, "-o", target, "--overwrite", "--quiet", "--bits", "32f",
                                "--seed", "1", "--tail", "0", "--preset", name], check=True)
                out[key] = read_wav(target)
            knobs = state_knobs(args.renderer, name, folder)
            changes = [rms_db(out[k]) - rms_db(material[k]) for k in material]
            peaks = [20 * np.log10(np.max(np.abs(out[k])) + 1e-30) for k in material]
            swing, swing_rate = wobble(out["tone"], rate)
            low, high = band_20db(np.atleast_2d(noise), out["noise"], rate)
            spectra[name] = {"bands": [band_levels(out[k][0], rate)[0] for k in material], "swing": swing,
                             "knobs": knobs}
            rows.append((name, knobs, changes, peaks, swing, swing_rate, low, high))

    lines = ["| Preset | Loudness | Peak (in at -1 dBFS) | Wobble | Crushed part | -20 dB band | Nearest |",
             "|---|---|---|---|---|---|---|"]
    too_close = []
    for name, knobs, changes, peaks, swing, swing_rate, low, high in rows:
        others = []
        for other in spectra:
            if other != name:
                apart = differences(spectra[name], spectra[other])
                axis = max(apart, key=apart.get)
                others.append((apart[axis], other, axis))
        distance, nearest, axis = min(others)
        if distance < 1 and (nearest, name) not in too_close:
            too_close.append((name, nearest))
        loudness = f"{db(min(changes))} to {db(max(changes))} dB" if max(changes) - min(changes) >= 0.1 \
            else f"{db(changes[0])} dB"
        wobble_text = "none" if swing < 1 else f"{swing:.0f} cents, mostly at {swing_rate:.1f} Hz (wow)" \
            if swing_rate < 10 else f"{swing:.0f} cents, mostly flutter"
        mix, bits = knobs["DRYWETCRUSH"], 17 - knobs["BITCRUSHER"]
        rates = [effective_rate(knobs["RATECRUSH"], r) for r in (44100, 48000)]
        if mix == 0 or (bits >= 16 and rates == [44100, 48000]):
            crushed = "nothing crushed" + (" (dry only)" if mix == 0 else "")
        else:
            held = "full rate" if rates == [44100, 48000] else \
                f"{rates[0] / 1000:.3g} kHz (at 44.1) / {rates[1] / 1000:.3g} kHz (at 48)"
            crushed = f"{bits:.0f} bits, {held}; {mix:.0%} of the blend"
        band = (f"{low:.0f} Hz" if low > 51 else "below 50 Hz") + " to " + \
            (f"{high / 1000:.1f} kHz" if high < 15000 else "above 16 kHz")
        lines.append(f"| {name} | {loudness} | {db(max(peaks))} dBFS | {wobble_text} | {crushed} | {band} | "
                     f"{nearest}, {distance:.1f} ({axis}) |")
    report = "\n".join(lines) + "\n"
    described = "| Preset | What it is for |\n|---|---|\n" + "".join(f"| {n} | {d} |\n" for n, d in descriptions.items())
    print(described + "\n" + report, end="")

    if args.check:
        readme = open(args.check, encoding="utf-8").read()
        failed = False
        for what, table in (("descriptions", described), ("measured", report)):
            if table not in readme:
                print(f"FAILED: {args.check}'s preset {what} table is not this report's: paste the table above into it",
                      file=sys.stderr)
                failed = True
        for name, other in too_close:
            print(f"FAILED: {name} and {other} are less than 1 apart: they sound alike", file=sys.stderr)
            failed = True
        if failed:
            return 1
        print(f"ok: {args.check}'s preset tables are this report's, and no two presets sound alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
