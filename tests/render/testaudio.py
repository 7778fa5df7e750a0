"""Test audio for the renderer's scripts, made without numpy."""

import array
import math
import sys
import wave


def write_wav(path, seconds, channels=2, rate=44100, tone=9000):
    """A tone per channel (peak `tone` in 16-bit steps) with a little noise, 16-bit: one second made
    once, then repeated."""
    second = array.array("h")
    state = 12345
    for i in range(rate):
        for c in range(channels):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state >> 16) / 32768.0 - 0.5
            second.append(int(tone * math.sin(2 * math.pi * 220 * (c + 1) * i / rate) + 2000 * noise))
    if sys.byteorder != "little":
        second.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        data = second.tobytes()
        for _ in range(int(seconds)):
            w.writeframes(data)
        w.writeframes(data[: int((seconds % 1) * rate) * channels * 2])
