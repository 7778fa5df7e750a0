#!/usr/bin/python3
"""The ferrowreck Python module against ferrowreck-render and against what a Python user does.

Usage: test_ferrowreck.py --renderer <ferrowreck-render> [unittest options]
(the module is imported from PYTHONPATH: the build tree's python/ folder).
"""

import argparse
import contextlib
import copy
import io
import functools
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
import wave

import numpy as np
import soundfile

import ferrowreck
from ferrowreck import dataset

RENDERER = None
RATE = 48000


def test_audio(channels=2, seconds=1.5, rate=RATE, seed=0):
    """A chord, a click train and noise: something for every knob to change."""
    t = np.arange(int(seconds * rate)) / rate
    rng = np.random.default_rng(seed)
    sides = []
    for c in range(channels):
        chord = sum(0.15 * np.sin(2 * np.pi * f * (1 + 0.01 * c) * t) for f in (220, 277, 330, 3500))
        clicks = 0.4 * ((np.arange(len(t)) % 4800) < 40)
        sides.append(chord + clicks + 0.02 * rng.standard_normal(len(t)))
    return np.array(sides, dtype=np.float32)


def write_float_wav(path, audio, rate):
    """audio: (channels, samples) float32, as a 32-bit float WAV."""
    soundfile.write(path, np.ascontiguousarray(audio.T), rate, subtype="FLOAT", format="WAV")


def read_float_wav(path):
    """(channels, samples) float32 from a 32-bit float WAV, as written, bit for bit."""
    audio, _ = soundfile.read(path, dtype="float32", always_2d=True)
    return np.ascontiguousarray(audio.T)


def render(audio, flags, rate=RATE):
    """What ferrowreck-render makes of the audio with these flags (32-bit float, no tail)."""
    with tempfile.TemporaryDirectory() as folder:
        source, target = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
        write_float_wav(source, audio, rate)
        subprocess.run([RENDERER, source, "-o", target, "--quiet", "--bits", "32f", "--tail", "0", *flags], check=True)
        return read_float_wav(target)


class MatchesTheRenderer(unittest.TestCase):
    def test_knobs_presets_and_states_render_the_renderers_samples_bit_for_bit(self):
        audio = test_audio()
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "mine.state")
            subprocess.run([RENDERER, "--quiet", "--preset", "Broken Toy", "--wow", "3", "--save-state", state], check=True)
            cases = [
                ("every knob", ferrowreck.FerroWreck(wow=6, flutter=2.5, crush=9, rate=0.6075, mix=0.7, lowpass=6000, seed=5),
                 ["--wow", "6", "--flutter", "2.5", "--crush", "9", "--rate", "0.6075", "--mix", "0.7",
                  "--lowpass", "6000", "--seed", "5"]),
                ("the defaults", ferrowreck.FerroWreck(seed=1), ["--seed", "1"]),
                ("a preset with a knob over it", ferrowreck.FerroWreck.from_preset("worn cassette", seed=9, lowpass=4000),
                 ["--preset", "Worn Cassette", "--lowpass", "4000", "--seed", "9"]),
                ("a saved state", ferrowreck.FerroWreck.from_state(state, seed=3), ["--state", state, "--seed", "3"]),
            ]
            for name, fx, flags in cases:
                for rate in (44100, 48000, 96000):
                    with self.subTest(name, rate=rate):
                        self.assertTrue(np.array_equal(fx(audio, rate), render(audio, flags, rate)))

    def test_every_seed_the_module_draws_the_renderer_takes(self):
        # Drawn seeds run up to 2**62, most of them 19 digits long; the largest the module takes too.
        audio = test_audio(seconds=0.3)
        drawn = [ferrowreck.FerroWreck(flutter=3).seed for _ in range(3)]
        drawn += [ferrowreck.random_settings(np.random.default_rng(n))["seed"] for n in range(3)]
        self.assertTrue(any(len(str(seed)) == 19 for seed in drawn), drawn)
        for seed in drawn + [2 ** 63 - 1]:
            with self.subTest(seed=seed):
                fx = ferrowreck.FerroWreck(flutter=3, seed=seed)
                self.assertTrue(np.array_equal(fx(audio, RATE), render(audio, ["--flutter", "3", "--seed", str(seed)])))

    def test_a_mono_file_and_a_mono_array_agree(self):
        audio = test_audio(channels=1)
        fx = ferrowreck.FerroWreck(wow=4, flutter=1, seed=2)
        out = fx(audio[0], RATE)
        self.assertEqual(out.shape, audio[0].shape)
        self.assertTrue(np.array_equal(out, render(audio, ["--wow", "4", "--flutter", "1", "--seed", "2"])[0]))


class Streams(unittest.TestCase):
    def test_chunks_of_any_length_continued_equal_the_whole_at_once(self):
        audio = test_audio(seconds=2.0)
        fx = ferrowreck.FerroWreck(wow=8, flutter=4, crush=6, rate=0.3, mix=0.7, lowpass=9000, seed=4)
        whole = fx(audio, RATE)
        rng = np.random.default_rng(3)
        # (A stream's first chunk shows its layout: a first chunk of (2, 1) would be two mono samples.)
        for name, sizes in (("480", [480]), ("1000", [1000]), ("48000", [48000]), ("one sample", [100] + [1] * 5899),
                            ("random", list(rng.integers(1, 9000, 60)))):
            length = 6000 if name == "one sample" else audio.shape[1]  # a call per sample is slow
            with self.subTest(chunks=name):
                pieces, start, i = [], 0, 0
                while start < length:
                    piece = audio[:, start:min(length, start + sizes[i % len(sizes)])]
                    pieces.append(fx(piece, RATE, reset=i == 0))
                    start += piece.shape[1]
                    i += 1
                self.assertTrue(np.array_equal(np.concatenate(pieces, axis=1), whole[:, :length]))

        # soundfile's blocks of a second, as a file is usually streamed
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "in.wav")
            write_float_wav(path, audio, RATE)
            blocks = soundfile.blocks(path, blocksize=48000, dtype="float32", always_2d=True)
            streamed = [fx(block.T, RATE, reset=i == 0) for i, block in enumerate(blocks)]
            self.assertTrue(np.array_equal(np.concatenate(streamed, axis=1), whole))

    def test_a_knob_turned_mid_stream_glides_and_a_rate_change_is_refused(self):
        audio = test_audio(seconds=1.0)
        first, second = audio[:, :10000], audio[:, 10000:]
        steady = ferrowreck.FerroWreck(flutter=3, seed=1)
        turned = ferrowreck.FerroWreck(flutter=3, seed=1)
        steady(first, RATE)
        turned(first, RATE)
        turned.lowpass = 1000
        going_on, unchanged = turned(second, RATE, reset=False), steady(second, RATE, reset=False)
        # No restart and no jump: the stream goes on and the cut-off glides down from 22 kHz.
        self.assertFalse(np.array_equal(going_on, ferrowreck.FerroWreck(flutter=3, lowpass=1000, seed=1)(second, RATE)))
        self.assertLess(np.max(np.abs(going_on[:, :8] - unchanged[:, :8])), 0.05)
        self.assertLess(np.std(np.diff(going_on[:, -10000:])), 0.2 * np.std(np.diff(unchanged[:, -10000:])))
        self.assertEqual(turned.settings, {"wow": 0.0, "flutter": 3.0, "crush": 1.0, "rate": 0.0075, "mix": 0.5,
                                           "lowpass": 1000.0, "seed": 1})
        # The next reset starts at the new value.
        self.assertTrue(np.array_equal(turned(audio, RATE), render(audio, ["--flutter", "3", "--lowpass", "1000",
                                                                           "--seed", "1"])))
        with self.assertRaisesRegex(ValueError, "cannot change its rate to 44100 Hz: pass reset=True"):
            turned(audio, 44100, reset=False)
        self.assertEqual(turned(audio, 44100).shape, audio.shape)
        turned.rate = np.float32(0.0075)  # single precision's own 0.0075 is in range


class Layouts(unittest.TestCase):
    def test_every_layout_comes_back_in_its_own_shape_with_the_same_sound(self):
        audio = test_audio()
        fx = ferrowreck.FerroWreck(wow=5, crush=8, seed=6)
        expected = fx(audio, RATE)
        self.assertTrue(np.array_equal(fx(audio.T, RATE), expected.T))              # (samples, channels)
        self.assertTrue(np.array_equal(fx(np.asfortranarray(audio), RATE), expected))  # not contiguous
        self.assertTrue(np.array_equal(fx(audio.astype(np.float64), RATE), expected))  # converted
        self.assertEqual(fx(audio.astype(np.float64), RATE).dtype, np.float32)

    def test_channels_beyond_two_are_refused_unless_kept_untouched(self):
        audio = test_audio(channels=3)
        fx = ferrowreck.FerroWreck(wow=5, seed=1)
        # Sixteen mono clips in rows read as sixteen channels: refused, never half processed.
        for array in (audio, np.zeros((16, 16000), np.float32), np.zeros((4, 3, 5000), np.float32)):
            with self.subTest(shape=array.shape), self.assertRaisesRegex(ValueError, "keep_extra_channels=True"):
                fx(array, RATE)
        out = fx(audio, RATE, keep_extra_channels=True)
        self.assertTrue(np.array_equal(out[2], audio[2]))
        self.assertTrue(np.array_equal(out[:2], ferrowreck.FerroWreck(wow=5, seed=1)(audio[:2], RATE)))

    def test_a_batch_wrecks_each_item_as_it_would_be_alone_with_a_seed_of_its_own(self):
        fx = ferrowreck.FerroWreck(wow=4, flutter=3, crush=9, seed=21)
        mono = np.stack([test_audio(channels=1, seconds=0.4, seed=n)[0] for n in range(5)])  # (batch, samples)
        stereo = np.stack([test_audio(channels=2, seconds=0.4, seed=n) for n in range(3)])  # (batch, 2, samples)
        for batch in (mono[:, None, :], stereo):
            with self.subTest(shape=batch.shape):
                out = fx(batch, RATE)
                self.assertEqual(out.shape, batch.shape)
                for index, item in enumerate(batch):
                    alone = ferrowreck.FerroWreck(**{**fx.settings, "seed": ferrowreck.item_seed(fx.seed, index)})
                    self.assertTrue(np.array_equal(out[index], alone(item, RATE)))
                # An item's sound depends on its index and the effect's seed, not on its neighbours.
                self.assertTrue(np.array_equal(fx(batch[:2], RATE), out[:2]))
        seeds = {ferrowreck.item_seed(fx.seed, index) for index in range(1000)}
        self.assertEqual(len(seeds), 1000)
        self.assertTrue(all(0 <= seed < 2 ** 63 for seed in seeds))
        self.assertFalse(np.array_equal(fx(mono[:, None, :], RATE)[0], fx(mono[:, None, :], RATE)[1]))
        with self.assertRaisesRegex(ValueError, "batch"):
            fx(stereo, RATE, reset=False)

        # Settings of their own per item, over the effect's; the seeds stay the items' own.
        own = [{"wow": 0.0}, {"lowpass": 2000.0, "flutter": 0.0}, {}]
        out = fx(stereo, RATE, item_settings=own)
        for index, settings in enumerate(own):
            alone = ferrowreck.FerroWreck(**{**fx.settings, **settings, "seed": ferrowreck.item_seed(fx.seed, index)})
            self.assertTrue(np.array_equal(out[index], alone(stereo[index], RATE)))
        for wrong, message in (([{}], "holds 1 settings for a batch of 3"), ([{"wow": 99}] * 3, "wow"),
                               ([{"speed": 1}] * 3, "speed")):
            with self.subTest(item_settings=wrong), self.assertRaisesRegex((ValueError, TypeError), message):
                fx(stereo, RATE, item_settings=wrong)
        with self.assertRaisesRegex(ValueError, "for a batch"):
            fx(stereo[0], RATE, item_settings=[{}])

    def test_non_finite_samples_do_not_spread(self):
        audio = test_audio()
        audio[0, 100:200] = np.nan
        audio[1, 300] = np.inf
        with self.assertWarnsRegex(RuntimeWarning, "101 input samples are not numbers"):
            out = ferrowreck.FerroWreck(wow=3, flutter=1, seed=1)(audio, RATE)
        self.assertTrue(np.all(np.isfinite(out)))

    def test_samples_beyond_what_the_chain_carries_are_silence_and_warned_of(self):
        audio = test_audio()
        zeroed = audio.copy()
        audio[0, 500], audio[1, 9000] = 3e38, -np.finfo(np.float32).max
        zeroed[0, 500] = zeroed[1, 9000] = 0
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = ferrowreck.FerroWreck(wow=3, flutter=1, crush=14, seed=1)(audio, RATE)
        self.assertTrue(np.all(np.isfinite(out)))
        self.assertTrue(np.array_equal(out, ferrowreck.FerroWreck(wow=3, flutter=1, crush=14, seed=1)(zeroed, RATE)))
        self.assertEqual([str(w.message).split(" ")[0] for w in caught if w.category is RuntimeWarning], ["2"])



class Tensors(unittest.TestCase):
    """torch tensors in and out, torch imported only by the caller (Debian's python3-torch)."""

    def test_a_tensor_comes_back_a_cpu_float32_tensor_with_the_arrays_samples(self):
        import torch
        audio = test_audio(seconds=0.3)
        fx = ferrowreck.FerroWreck(wow=4, flutter=2, crush=9, seed=3)
        expected = fx(audio, RATE)
        for dtype in (torch.float32, torch.float64, torch.float16, torch.bfloat16):
            with self.subTest(dtype=dtype):
                tensor = torch.from_numpy(audio).to(dtype)
                out = fx(tensor, RATE)
                self.assertIsInstance(out, torch.Tensor)
                self.assertEqual((out.dtype, out.device.type, tuple(out.shape)), (torch.float32, "cpu", audio.shape))
                self.assertTrue(np.array_equal(out.numpy(), fx(tensor.to(torch.float32).numpy(), RATE)))
        self.assertTrue(np.array_equal(fx(torch.from_numpy(audio), RATE).numpy(), expected))
        batch = torch.from_numpy(np.stack([audio, audio[::-1].copy()]))
        self.assertTrue(np.array_equal(fx(batch, RATE).numpy(), fx(batch.numpy(), RATE)))
        with self.assertRaisesRegex(ValueError, "requires grad"):
            fx(torch.zeros(2, 100, requires_grad=True), RATE)
        with self.assertRaisesRegex(TypeError, "dtype torch.int16"):
            fx(torch.zeros(2, 100, dtype=torch.int16), RATE)

    def test_a_dataloaders_workers_give_what_one_process_gives_under_every_start_method(self):
        import torch
        dataset = _WreckedClips(ferrowreck.FerroWreck(wow=3, flutter=2, crush=10, seed=4))
        def load(workers, method=None):
            loader = torch.utils.data.DataLoader(dataset, batch_size=4, num_workers=workers,
                                                 multiprocessing_context=method)
            return [tensor for batch in loader for tensor in batch]
        expected = load(0)
        for method in ("fork", "spawn", "forkserver"):
            with self.subTest(method=method):
                got = load(4, method)
                self.assertEqual(len(got), len(expected))
                self.assertTrue(all(torch.equal(a, b) for a, b in zip(got, expected)))

    def test_torch_is_never_imported_for_numpy_audio(self):
        script = ("import sys, numpy as np, ferrowreck\n"
                  "ferrowreck.FerroWreck(seed=1)(np.zeros((2, 100), np.float32), 48000)\n"
                  "print('torch' in sys.modules)\n")
        out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout
        self.assertEqual(out.strip(), "False")


class Refusals(unittest.TestCase):
    def test_bad_values_raise_an_exception_naming_them(self):
        audio = test_audio()
        fx = ferrowreck.FerroWreck(seed=1)
        cases = [
            (TypeError, "dtype int16", lambda: fx((audio * 32767).astype(np.int16), RATE)),
            (ValueError, "no samples", lambda: fx(np.zeros((2, 0), np.float32), RATE)),
            (ValueError, "shape", lambda: fx(np.zeros((2, 2, 2, 10), np.float32), RATE)),
            (ValueError, "outside 8 to 192 kHz", lambda: fx(audio, 4000)),
            (ValueError, "outside 8 to 192 kHz", lambda: fx(audio, 384000)),
            (ValueError, "wow=31: outside 0 to 30 ms", lambda: ferrowreck.FerroWreck(wow=31)),
            (ValueError, "lowpass=nan", lambda: ferrowreck.FerroWreck(lowpass=float("nan"))),
            (TypeError, "unknown knob 'speed'", lambda: ferrowreck.FerroWreck.from_preset("Defaults", speed=2)),
            (ValueError, "no factory preset 'Tape Hiss'", lambda: ferrowreck.FerroWreck.from_preset("Tape Hiss")),
            (ValueError, "no such file", lambda: ferrowreck.FerroWreck.from_state("/nonexistent/x.state")),
            (TypeError, "seed=1.5", lambda: ferrowreck.FerroWreck(seed=1.5)),
            (TypeError, "wow='3': not a number", lambda: ferrowreck.FerroWreck(wow="3")),
            (TypeError, "sample_rate='48000': not a number", lambda: fx(audio, "48000")),
            (AttributeError, "no knob 'Wow'", lambda: setattr(fx, "Wow", 3)),
        ]
        for error, message, call in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(error, message.replace("(", r"\(")):
                    call()

    def test_a_state_file_that_is_not_one_is_named_with_the_reason(self):
        with tempfile.NamedTemporaryFile(suffix=".state") as f:
            f.write(b"not a state at all")
            f.flush()
            with self.assertRaisesRegex(ValueError, f"{os.path.basename(f.name)}.*not a FerroWreck state"):
                ferrowreck.FerroWreck.from_state(f.name)


class _WreckedClips:
    """A Dataset as a training script writes one: an effect made once, items wrecked on demand,
    each also augmented from a base seed and its index."""

    def __init__(self, fx):
        self.fx = fx
        self.clips = [test_audio(seconds=0.1, seed=n) for n in range(12)]

    def __len__(self):
        return len(self.clips)

    def __getitem__(self, index):
        import torch
        clip = self.clips[index]
        augmented, _ = ferrowreck.augment(clip, RATE, 7, index=index)
        return torch.stack([self.fx(torch.from_numpy(clip), RATE), torch.from_numpy(augmented)])


def _augment_item(audio, index):
    return ferrowreck.augment(audio, RATE, 99, index=index)


def _wreck_at_rate(fx, audio):
    return fx(audio, RATE)


class Copies(unittest.TestCase):
    """Effects handed to other processes or copied: settings and seed travel, streams start afresh."""

    def effects(self, folder):
        state = os.path.join(folder, "mine.state")
        subprocess.run([RENDERER, "--quiet", "--preset", "Broken Toy", "--wow", "3", "--save-state", state], check=True)
        return [ferrowreck.FerroWreck(wow=6, flutter=2.5, crush=9, rate=0.6075, seed=5),
                ferrowreck.FerroWreck.from_preset("worn cassette", seed=2 ** 63 - 1, lowpass=4000),
                ferrowreck.FerroWreck.from_state(state, seed=3)]

    def test_pickled_and_copied_effects_render_what_the_original_renders(self):
        audio = test_audio(seconds=0.5)
        with tempfile.TemporaryDirectory() as folder:
            for fx in self.effects(folder):
                expected = fx(audio, RATE)
                for how, twin in (("pickle", pickle.loads(pickle.dumps(fx))), ("deepcopy", copy.deepcopy(fx)),
                                  ("copy", copy.copy(fx))):
                    with self.subTest(repr(fx), how=how):
                        self.assertEqual(twin.settings, fx.settings)
                        self.assertTrue(np.array_equal(twin(audio, RATE), expected))

    def test_a_copy_has_an_engine_of_its_own_and_starts_from_a_reset(self):
        audio = test_audio(seconds=1.0)
        first, second = audio[:, :ferrowreck.BLOCK_SIZE * 8], audio[:, ferrowreck.BLOCK_SIZE * 8:]
        fx = ferrowreck.FerroWreck(wow=5, flutter=3, seed=8)
        whole = fx(audio, RATE)
        fx(first, RATE)
        twin = copy.copy(fx)
        self.assertTrue(np.array_equal(twin(second, RATE, reset=False), fx(second, RATE)))
        fx(first, RATE)
        self.assertTrue(np.array_equal(fx(second, RATE, reset=False), whole[:, first.shape[1]:]))

    def test_pools_under_every_start_method_give_what_one_process_gives(self):
        clips = [test_audio(seconds=0.2, seed=n) for n in range(3)]
        fx = ferrowreck.FerroWreck(wow=4, flutter=2, crush=8, seed=11)
        expected = [fx(clip, RATE) for clip in clips]
        for method in ("fork", "spawn", "forkserver"):
            with self.subTest(method=method):
                with multiprocessing.get_context(method).Pool(2) as pool:
                    got = pool.map(functools.partial(_wreck_at_rate, fx), clips)
                self.assertTrue(all(np.array_equal(a, b) for a, b in zip(got, expected)))


class Threads(unittest.TestCase):
    def test_one_instance_used_from_two_threads_gives_what_it_gives_from_one(self):
        audio = test_audio(seconds=3.0)
        fx = ferrowreck.FerroWreck(wow=6, flutter=3, seed=8)
        expected = fx(audio, RATE)
        results = [None] * 4

        def work(i):
            results[i] = fx(audio, RATE)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for result in results:
            self.assertTrue(np.array_equal(result, expected))

# Libraries a program pulls in for windows, pictures and fonts, or for sound devices.
WINDOW_AND_DEVICE_LIBRARIES = ("libX11", "libXext", "libXrandr", "libXinerama", "libXcursor", "libfreetype",
                               "libfontconfig", "libpng", "libjpeg", "libGL", "libgtk", "libasound", "libjack")


def linked_libraries(path):
    """The shared libraries a program or module names (readelf's NEEDED entries)."""
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


class Headless(unittest.TestCase):
    """The module and the renderer open no window: no GUI code, no message thread."""

    def test_the_module_and_the_renderer_link_nothing_for_windows_or_devices(self):
        for path in (ferrowreck._ferrowreck.__file__, RENDERER):
            needed = linked_libraries(path)
            self.assertTrue(needed, path)
            self.assertEqual([n for n in needed if n.startswith(WINDOW_AND_DEVICE_LIBRARIES)], [], (path, needed))

    def test_processing_leaves_no_thread_running(self):
        # In a fresh interpreter: the threads there are once numpy and the module are imported, and
        # no more once the module has worked.
        script = ("import os, numpy as np, ferrowreck\n"
                  "before = len(os.listdir('/proc/self/task'))\n"
                  "ferrowreck.FerroWreck(wow=3, flutter=2)(np.zeros((2, 9000), np.float32), 48000)\n"
                  "print(before, len(os.listdir('/proc/self/task')))\n")
        out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout
        before, after = out.split()
        self.assertEqual(after, before)


class Files(unittest.TestCase):
    def test_render_file_writes_the_renderers_bytes_and_reports_its_errors(self):
        audio = test_audio()
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.wav")
            write_float_wav(source, audio, RATE)
            ours, theirs = os.path.join(folder, "ours.wav"), os.path.join(folder, "theirs.wav")
            done = ferrowreck.render_file(source, ours, preset="Dictaphone", seed=7, bits="16")
            subprocess.run([RENDERER, source, "-o", theirs, "--quiet", "--preset", "Dictaphone", "--seed", "7",
                            "--bits", "16"], check=True)
            with open(ours, "rb") as a, open(theirs, "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertEqual((done["seed"], done["bits"]), (7, 16))
            with wave.open(ours) as w:
                self.assertGreater(w.getnframes(), audio.shape[1])  # the tail

            for message, call in [
                (r"already exists \(overwrite=True replaces it\)", lambda: ferrowreck.render_file(source, ours)),
                ("missing.wav.*no such file", lambda: ferrowreck.render_file(os.path.join(folder, "missing.wav"), ours,
                                                                             overwrite=True)),
                ("is an input; it will not be written over", lambda: ferrowreck.render_file(source, source, overwrite=True)),
            ]:
                with self.subTest(message):
                    with self.assertRaisesRegex(ValueError, message):
                        call()
            self.assertEqual(sorted(os.listdir(folder)), ["in.wav", "ours.wav", "theirs.wav"])  # nothing left over

    def test_ctrl_c_stops_a_render_at_once_and_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in.wav")
            write_float_wav(source, test_audio(), RATE)
            script = ("import sys, ferrowreck\n"
                      "try:\n"
                      f"    ferrowreck.render_file({source!r}, {os.path.join(folder, 'out.wav')!r}, tail=3600)\n"
                      "except KeyboardInterrupt:\n"
                      "    sys.exit(3)\n")
            process = subprocess.Popen([sys.executable, "-c", script])
            deadline = time.monotonic() + 30
            while len(os.listdir(folder)) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            started = len(os.listdir(folder)) == 2  # the input and the render's temporary file
            process.send_signal(signal.SIGINT)
            asked = time.monotonic()
            code = process.wait(60)
            self.assertTrue(started)
            self.assertEqual(code, 3)  # KeyboardInterrupt reached the caller
            self.assertLess(time.monotonic() - asked, 2.0)
            self.assertEqual(os.listdir(folder), ["in.wav"])


class Datasets(unittest.TestCase):
    def test_a_target_that_is_holds_or_lies_inside_its_source_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "speech")
            os.makedirs(os.path.join(source, "sub"))
            write_float_wav(os.path.join(source, "a.wav"), test_audio(seconds=0.2), RATE)
            os.symlink(source, os.path.join(folder, "speech-link"))
            for target, message in [(os.path.join(folder, "speech-link"), "is the source folder"),
                                    (source, "is the source folder"),
                                    (os.path.join(source, "sub", "out"), "lies inside the source folder"),
                                    (os.path.join(folder, "speech-link", "out"), "lies inside the source folder"),
                                    (folder, "holds the source folder")]:
                with self.subTest(target):
                    with self.assertRaisesRegex(ValueError, message):
                        dataset.plan_tree(source, target)
            # Planned by hand all the same, a job still never writes over its input.
            job = dataset.plan_files([{"input": os.path.join(source, "a.wav"),
                                       "output": os.path.join(folder, "speech-link", "a.wav")}])[0]
            with self.assertRaisesRegex(ValueError, "is an input; it will not be written over"):
                dataset.render_job(job)

    def test_a_list_of_files_keeps_each_files_settings_and_a_seed_from_its_path(self):
        audio = test_audio(seconds=0.5)
        with tempfile.TemporaryDirectory() as folder:
            for name in ("a.wav", "b.wav"):
                write_float_wav(os.path.join(folder, name), audio, RATE)
            jobs = dataset.plan_files([
                {"input": os.path.join(folder, "a.wav"), "output": os.path.join(folder, "out", "a.wav"), "wow": 3},
                {"input": os.path.join(folder, "b.wav"), "output": os.path.join(folder, "out", "b.flac"),
                 "preset": "Dictaphone", "seed": 5},
            ], seed=9)
            self.assertEqual(jobs[0]["seed"], dataset.file_seed(9, os.path.join(folder, "a.wav")))
            self.assertEqual((jobs[1]["seed"], jobs[1]["preset"]), (5, "Dictaphone"))
            for job in jobs:
                dataset.render_job(job)
            expected = ferrowreck.FerroWreck(wow=3, seed=jobs[0]["seed"])
            rendered = read_float_wav(os.path.join(folder, "out", "a.wav"))
            self.assertTrue(np.array_equal(rendered[:, :audio.shape[1]], expected(audio, RATE)))
            self.assertTrue(os.path.getsize(os.path.join(folder, "out", "b.flac")) > 0)
            with self.assertRaisesRegex(ValueError, "unknown settings \\['speed'\\]"):
                dataset.plan_files([{"input": "x.wav", "output": "y.wav", "speed": 2}])

    def test_a_files_seed_depends_on_its_relative_path_alone(self):
        self.assertEqual(dataset.file_seed(1, "a/b.wav"), dataset.file_seed(1, "a/b.wav"))
        self.assertNotEqual(dataset.file_seed(1, "a/b.wav"), dataset.file_seed(2, "a/b.wav"))
        self.assertNotEqual(dataset.file_seed(1, "a/b.wav"), dataset.file_seed(1, "a/c.wav"))
        self.assertLess(dataset.file_seed(1, "a/b.wav"), 2 ** 62)


class DatasetRuns(unittest.TestCase):
    """The dataset runner's books: a record of every file, a run started again that renders only
    what is missing, outputs never replaced unasked, and every setting checked before a worker
    sees it. On an in-process Dask cluster (no network)."""

    @classmethod
    def setUpClass(cls):
        from distributed import Client
        cls.client = Client(processes=False, n_workers=1, threads_per_worker=2, dashboard_address=None)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_a_run_keeps_a_record_and_a_run_started_again_renders_only_what_is_missing(self):
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, "in"), os.path.join(folder, "out")
            os.makedirs(os.path.join(source, "sub"))
            names = ["a.wav", "b.wav", os.path.join("sub", "a.wav"), "c.wav"]
            for n, name in enumerate(names):
                write_float_wav(os.path.join(source, name), test_audio(seconds=0.3, seed=n), RATE)
            with open(os.path.join(source, "broken.wav"), "wb") as f:
                f.write(b"RIFF and nothing of a WAV")
            manifest = os.path.join(target, dataset.MANIFEST_NAME)
            plan = dict(seed=3, wow=4, flutter=2, tail=0, bits="24", format="flac")

            jobs = dataset.plan_tree(source, target, **plan)
            with self.assertRaises(dataset.DatasetError) as failed:
                dataset.render_jobs(self.client, jobs, manifest=manifest, progress=False)
            records = failed.exception.results
            self.assertEqual([r["status"] for r in records], ["done", "done", "failed", "done", "done"])
            self.assertIn("broken.wav", records[2]["error"])
            self.assertEqual(len(dataset.read_manifest(manifest)), 5)
            first = {r["output"]: r for r in records}
            for job in jobs:
                if job["relative"] != "broken.wav":
                    self.assertTrue(job["output"].endswith(".flac"))
                    info = soundfile.info(job["output"])
                    self.assertEqual((info.frames, info.subtype), (int(0.3 * RATE), "PCM_24"))  # tail 0, 24 bits
            self.assertEqual({k: first[jobs[0]["output"]][k] for k in ("seed", "knobs", "bits", "tail", "written_bits")},
                             {"seed": jobs[0]["seed"], "knobs": {"wow": 4, "flutter": 2}, "bits": "24", "tail": 0,
                              "written_bits": 24})

            # Started again after the broken file was mended and one output lost: only those two render.
            write_float_wav(os.path.join(source, "broken.wav"), test_audio(seconds=0.3, seed=9), RATE)
            os.remove(jobs[1]["output"])
            kept = os.stat(jobs[0]["output"]).st_mtime_ns
            again = dataset.render_jobs(self.client, dataset.plan_tree(source, target, **plan), manifest=manifest,
                                        progress=False)
            self.assertEqual([bool(r.get("resumed")) for r in again], [True, False, False, True, True])
            self.assertEqual(os.stat(jobs[0]["output"]).st_mtime_ns, kept)
            self.assertTrue(all(r["status"] == "done" for r in again))

            # Other settings make other files: the old outputs are not replaced unasked.
            changed = dataset.plan_tree(source, target, **dict(plan, wow=5))
            with self.assertRaisesRegex(ValueError, "5 outputs exist already .*overwrite=True"):
                dataset.render_jobs(self.client, changed, manifest=manifest, progress=False)
            self.assertEqual(os.stat(jobs[0]["output"]).st_mtime_ns, kept)
            done = dataset.render_jobs(self.client, changed, manifest=manifest, overwrite=True, progress=False)
            self.assertFalse(any(r.get("resumed") for r in done))
            self.assertEqual(dataset.read_manifest(manifest)[jobs[0]["output"]]["knobs"]["wow"], 5)

    def test_temporaries_that_killed_attempts_left_are_removed_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as folder:
            job = {"output": os.path.join(folder, "take.wav")}
            left = [".take.wav.ferrowreck-host-123-1.part", ".take.wav.ferrowreck-other-9-2.part"]
            kept = [".other.wav.ferrowreck-host-123-1.part", ".take.wav.swp", "take.wav.part", "take.wav"]
            for name in left + kept:
                open(os.path.join(folder, name), "w").close()
            self.assertEqual(dataset.remove_temporaries([job]), 2)
            self.assertEqual(sorted(os.listdir(folder)), sorted(kept))
            self.assertEqual(dataset.remove_temporaries([{"output": os.path.join(folder, "gone", "x.wav")}]), 0)

    def test_every_setting_is_checked_while_planning(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in")
            os.makedirs(source)
            write_float_wav(os.path.join(source, "a.wav"), test_audio(seconds=0.1), RATE)
            target = os.path.join(folder, "out")
            for plan, message in [(dict(wow=99), "a.wav: .*wow"), (dict(woww=3), "a.wav: unknown knob 'woww'"),
                                  (dict(tail=-1), "a.wav: tail=-1: not 0 to 3600 seconds"),
                                  (dict(bits="8"), "a.wav: bits='8': not 16, 24 or 32f"),
                                  (dict(preset="Tape Hiss"), "a.wav: no factory preset 'Tape Hiss'"),
                                  (dict(format="mp3"), "format='mp3': not one of wav, aiff, aif, flac"),
                                  (dict(settings=lambda relative: {"seed": "x"}), "a.wav: seed='x'")]:
                with self.subTest(plan=plan), self.assertRaisesRegex(ValueError, message):
                    dataset.plan_tree(source, target, **plan)
            self.assertFalse(os.path.exists(target))

            # The command line says so before it reaches for the cluster (nothing listens there).
            shown = io.StringIO()
            with contextlib.redirect_stderr(shown):
                code = dataset.main([source, target, "--scheduler", "tcp://127.0.0.1:9", "--tail", "-2"])
            self.assertEqual(code, 1)
            self.assertIn("a.wav: tail=-2.0: not 0 to 3600 seconds", shown.getvalue())


class Augmentation(unittest.TestCase):
    def test_drawn_settings_repeat_with_the_generator_and_remake_the_audio(self):
        audio = test_audio()
        first, settings = ferrowreck.augment(audio, RATE, np.random.default_rng(11))
        again, same = ferrowreck.augment(audio, RATE, np.random.default_rng(11))
        self.assertEqual(settings, same)
        self.assertTrue(np.array_equal(first, again))
        self.assertTrue(np.array_equal(ferrowreck.FerroWreck.from_settings(settings)(audio, RATE), first))

    def test_an_items_draws_depend_on_the_base_seed_and_its_index_not_on_the_worker(self):
        # As a Dataset's __getitem__ would call it from four DataLoader workers, and from none.
        audio = test_audio(seconds=0.1)
        alone = [_augment_item(audio, index) for index in range(64)]
        with multiprocessing.get_context("spawn").Pool(4) as pool:
            pooled = pool.starmap(_augment_item, [(audio, index) for index in reversed(range(64))])[::-1]
        self.assertEqual([s for _, s in pooled], [s for _, s in alone])
        self.assertTrue(all(np.array_equal(a, b) for (a, _), (b, _) in zip(pooled, alone)))
        self.assertEqual(len({s["seed"] for _, s in alone}), 64)
        self.assertEqual(ferrowreck.augment(audio, RATE, np.random.SeedSequence(99), index=5)[1], alone[5][1])
        self.assertNotEqual(ferrowreck.augment(audio, RATE, 98, index=5)[1], alone[5][1])
        with self.assertRaisesRegex(TypeError, "index= goes with a base seed"):
            ferrowreck.augment(audio, RATE, np.random.default_rng(1), index=3)
        with self.assertRaisesRegex(TypeError, "rng="):
            ferrowreck.augment(audio, RATE, "seven")

    def test_draws_stay_in_the_ranges_asked_for(self):
        rng = np.random.default_rng(2)
        for _ in range(50):
            s = ferrowreck.random_settings(rng, ranges={"wow": (1, 2), "lowpass": (3000, 4000)})
            self.assertTrue(1 <= s["wow"] <= 2 and 3000 <= s["lowpass"] <= 4000, s)
            for name, (low, high) in ferrowreck.USEFUL_RANGES.items():
                if name not in ("wow", "lowpass"):
                    self.assertTrue(low <= s[name] <= high, (name, s))
        drawn = {ferrowreck.random_settings(rng, presets=["Dictaphone", "Broken Toy"])["preset"] for _ in range(30)}
        self.assertEqual(drawn, {"Dictaphone", "Broken Toy"})
        with self.assertRaisesRegex(ValueError, "outside"):
            ferrowreck.random_settings(rng, ranges={"crush": (0, 20)})


def main():
    global RENDERER
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--renderer", required=True)
    args, rest = parser.parse_known_args()
    RENDERER = os.path.abspath(args.renderer)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
