"""Signals and expected levels shared by the host tests (Debian's python3, with numpy and soundfile)."""

import array
import cmath
import math
import os
import subprocess
import wave

import numpy
import soundfile

# The defaults blend the crushed and the clean signal, equal power, and both are nearly the same
# signal: sqrt(0.5) + sqrt(0.5) = sqrt(2), i.e. +3.01 dB.
DEFAULTS_GAIN_DB = 20 * math.log10(math.sqrt(2))


def lowpass_gain_db(cutoff, frequency, rate, q=1.0):
    """The output low-pass's level at a frequency: the bilinear second-order low-pass, Q 1."""
    w0 = 2 * math.pi * cutoff / rate
    alpha = math.sin(w0) / (2 * q)
    b = [(1 - math.cos(w0)) / 2, 1 - math.cos(w0), (1 - math.cos(w0)) / 2]
    a = [1 + alpha, -2 * math.cos(w0), 1 - alpha]
    z = cmath.exp(-1j * 2 * math.pi * frequency / rate)
    h = (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)
    return 20 * math.log10(abs(h))


def write_tone(path, frequency, seconds=1.0, rate=48000, amplitude=0.25, channels=2):
    """A 16-bit sine, the same on every channel."""
    frames = array.array("h")
    for i in range(int(seconds * rate)):
        v = int(amplitude * 32767 * math.sin(2 * math.pi * frequency * i / rate))
        frames.extend([v] * channels)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())


def read_channels(path):
    """The channels of a 16- or 32-bit integer WAV as lists of floats, and its rate."""
    with wave.open(path) as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        data = array.array({2: "h", 4: "i"}[width])
        data.frombytes(w.readframes(w.getnframes()))
    scale = float(2 ** (8 * width - 1))
    return [[s / scale for s in data[c::channels]] for c in range(channels)], rate


def channel_levels(path, skip_seconds=0.1):
    """RMS of each channel of a 16- or 32-bit integer WAV, after the first skip_seconds."""
    channels, rate = read_channels(path)
    skip = int(skip_seconds * rate)
    return [math.sqrt(sum(s * s for s in c[skip:]) / max(1, len(c) - skip)) for c in channels]


def start_peaks(path, edges_ms=(0, 5, 10, 20)):
    """The peak of all channels in each window between the edges (ms from the start), and the peak
    of the steady part (from 100 ms on): how a render starts against how it goes on."""
    channels, rate = read_channels(path)
    windows = [(int(a * rate / 1000), int(b * rate / 1000)) for a, b in zip(edges_ms, edges_ms[1:])]
    windows.append((int(0.1 * rate), len(channels[0])))
    return [max(abs(s) for c in channels for s in c[a:b]) for a, b in windows]


def largest_difference(path_a, path_b, seconds):
    """The largest difference between two WAVs' samples over their first `seconds`."""
    (a, rate), (b, _) = read_channels(path_a), read_channels(path_b)
    n = int(seconds * rate)
    return max(abs(x - y) for ca, cb in zip(a, b) for x, y in zip(ca[:n], cb[:n]))


def describe_peaks(peaks, edges_ms=(0, 5, 10, 20)):
    parts = [f"{a}-{b} ms {p:.4f}" for a, b, p in zip(edges_ms, edges_ms[1:], peaks)]
    return ", ".join(parts + [f"steady {peaks[-1]:.4f}"])


def gain_db(output_level, input_level):
    return 20 * math.log10(max(output_level, 1e-12) / input_level)


# 32-bit float audio, for hosts whose output is compared with the renderer's sample for sample.

# The renderer's flag for each LV2 control port, by port symbol.
RENDER_FLAGS = {"wow": "--wow", "flutter": "--flutter", "bitcrusher": "--crush", "ratecrush": "--rate",
                "drywetcrush": "--mix", "lowpass": "--lowpass"}


def test_signal(frames, channels, rate):
    """A chord of tones with a little noise, different on each side, at about -6 dBFS."""
    state, data = 12345, array.array("f")
    for i in range(frames):
        for c in range(channels):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) / 32768.0 - 0.5
            t = i / rate
            data.append(0.2 * math.sin(2 * math.pi * 220 * (c + 1) * t) + 0.15 * math.sin(2 * math.pi * 3100 * t)
                        + 0.1 * noise)
    return data


def write_float_wav(path, data, channels, rate):
    """Interleaved float samples (an array of "f") as a 32-bit float WAV."""
    frames = numpy.frombuffer(data.tobytes(), dtype=numpy.float32).reshape(-1, channels)
    soundfile.write(path, frames, rate, subtype="FLOAT", format="WAV")


def read_float_wav(path):
    """The interleaved float samples and channel count of a 32-bit float WAV (plain or extensible)."""
    if soundfile.info(path).subtype != "FLOAT":
        raise ValueError(f"{path}: not 32-bit float")
    frames, _ = soundfile.read(path, dtype="float32", always_2d=True)
    samples = array.array("f")
    samples.frombytes(frames.tobytes())
    return samples, frames.shape[1]


def rms(data, channel, channels, skip=0):
    values = data[skip * channels + channel::channels]
    return math.sqrt(sum(v * v for v in values) / max(1, len(values)))


def first_difference(a, b):
    """None when a and b hold the same samples, else where and how they first differ."""
    if len(a) != len(b):
        return f"{len(a)} samples against {len(b)}"
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"sample {i}: {x!r} against {y!r}"
    return None


def preset_knobs(renderer, name, folder):
    """A factory preset's six knob values by port symbol, as the renderer's --preset saves them
    (a state file: magic, length, XML)."""
    import xml.etree.ElementTree as ET
    path = os.path.join(folder, "preset.state")
    subprocess.run([renderer, "--quiet", "--overwrite", "--preset", name, "--save-state", path], check=True, timeout=60)
    with open(path, "rb") as f:
        blob = f.read()
    xml = blob[8:8 + int.from_bytes(blob[4:8], "little")].rstrip(b"\0")
    return {p.get("id").lower(): float(p.get("value")) for p in ET.fromstring(xml).iter("PARAM")}


def render_float(renderer, source, out, flags):
    """ferrowreck-render's 32-bit float output for source (seed 1, no tail: a host's output is as
    long as its input), as interleaved samples."""
    subprocess.run([renderer, source, "-o", out, "--overwrite", "--quiet", "--bits", "32f", "--seed", "1", "--tail", "0",
                    *flags],
                   check=True, timeout=120)
    return read_float_wav(out)[0]
