"""FerroWreck, the lo-fi tape effect, on numpy audio.

Wow (a 3.5 Hz wobble), flutter (noise narrowed round 40 Hz), a bit and sample-rate crusher blended
with the clean signal at equal power, and a closing 12 dB/octave low-pass: the plugin's processor,
the same code and the same six knobs.

    import numpy as np
    import ferrowreck

    fx = ferrowreck.FerroWreck(wow=6, flutter=2, crush=9, seed=1)
    wrecked = fx(audio, 48000)          # a new float32 array, the shape of `audio`

    fx = ferrowreck.FerroWreck.from_preset("Worn Cassette", lowpass=5000)
    wrecked, settings = ferrowreck.augment(audio, 16000, np.random.default_rng(7))

With the same settings and seed the output is ferrowreck-render's 32-bit float output bit for bit
(``ferrowreck-render in.wav -o out.wav --bits 32f --tail 0 --seed S ...``). Without a seed, one is
drawn and kept in ``fx.seed``, so any render can be made again.

Audio: a 1-D array is one channel; a 2-D array is (channels, samples), or (samples, channels) when
it has more rows than columns (a (2, 2) array is read as channels first), with one or two channels
(more only with keep_extra_channels=True, which passes them through untouched, as the renderer
does); a 3-D array is a batch (batch, channels, samples), each item with a seed of its own
(item_seed). Floating-point samples of any precision are taken (converted to float32); integers
are refused, since their scale is not known. Non-finite samples are treated as the plugin treats
them (silence).

Processing releases the GIL: instances on separate threads run side by side. One instance used from
two threads at once serialises the calls.
"""

from __future__ import annotations

import math
import os
import secrets
import sys
from typing import Any, Dict, Iterable, Mapping, Optional, Sequence, Tuple, Union, overload

import numpy as np

from . import _ferrowreck as _native

__all__ = ["FerroWreck", "item_seed", "BLOCK_SIZE", "KNOBS", "USEFUL_RANGES", "presets", "render_file", "random_settings",
           "augment"]
__version__: str = _native.VERSION

#: The renderer's block, and the grid the flutter noise lies on (a stream may be cut anywhere).
BLOCK_SIZE: int = _native.BLOCK_SIZE


def _as_written(value: float) -> float:
    """A single-precision number as the table writes it (0.0074999998 is 0.0075)."""
    return float(f"{value:.7g}")


#: Each knob by its name (the renderer's flag without "--"): minimum, maximum, step, default, unit.
KNOBS: Dict[str, dict] = {k["name"]: {key: _as_written(v) if isinstance(v, float) else v for key, v in k.items()}
                          for k in _native.knobs()}

#: Where random settings are drawn by default: the part of each range that wrecks without
#: destroying (the full ranges go to a semitone-deep warble, 3-bit steps and 4 kHz).
USEFUL_RANGES: Dict[str, Tuple[float, float]] = {
    "wow": (0.0, 6.0), "flutter": (0.0, 3.0), "crush": (1.0, 10.0),
    "rate": (0.0075, 0.8), "mix": (0.0, 1.0), "lowpass": (2500.0, 22000.0),
}

AudioLike = Union[np.ndarray, "list[float]"]


def presets() -> Dict[str, str]:
    """The factory presets, in order: name -> what it is for."""
    return dict(_native.presets())


def _real_number(value, name: str) -> float:
    """A number as a float; text ("3"), booleans and the like are refused, not converted."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name}={value!r}: not a number")
    return float(value)


def _checked_knob(name: str, value) -> float:
    if name not in KNOBS:
        raise TypeError(f"unknown knob {name!r} (the knobs: {', '.join(KNOBS)})")
    knob = KNOBS[name]
    number = _real_number(value, name)
    unit = f" {knob['unit']}" if knob["unit"] else ""
    # Single precision's last digit is within the range too (numpy.float32(0.0075) is 0.00749999983).
    slack = 1e-6 * max(1.0, abs(knob["maximum"]))
    if not math.isfinite(number) or not knob["minimum"] - slack <= number <= knob["maximum"] + slack:
        raise ValueError(f"{name}={value!r}: outside {knob['minimum']:g} to {knob['maximum']:g}{unit}")
    return number


def _checked_seed(seed) -> int:
    if seed is None:
        return secrets.randbits(62)
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)):
        raise TypeError(f"seed={seed!r}: not a whole number")
    seed = abs(int(seed))  # as the renderer takes a negative seed
    if seed >= 2 ** 63:
        raise ValueError(f"seed={seed}: beyond 2**63 - 1")
    return seed


def _make_state(knobs: Mapping[str, Optional[float]], preset: str = "", state_file: str = "") -> bytes:
    for name in knobs:
        if name not in KNOBS:
            raise TypeError(f"unknown knob {name!r} (the knobs: {', '.join(KNOBS)})")
    values = [None if knobs.get(name) is None else _checked_knob(name, knobs[name]) for name in KNOBS]
    if preset and preset.strip().lower() not in {p.lower() for p in presets()}:
        raise ValueError(f"no factory preset {preset!r} (the presets: {', '.join(presets())})")
    return _native.make_state(values, preset, _utf8_path(state_file) if state_file else "")


def _channels_first(array: np.ndarray, keep_extra_channels: bool,
                    stream: Optional[Tuple[int, bool]] = None) -> Tuple[np.ndarray, bool]:
    """A 1-D or 2-D array as (channels, samples) float32, and whether it came samples first.

    The longer axis is taken as the samples, unless the array goes on a stream of (channels,
    samples first) that its shape fits: a chunk of one sample, (2, 1), goes on a stereo stream."""
    shape = array.shape
    if array.ndim == 1:
        array, transposed = array[np.newaxis, :], False
    else:
        if stream is not None and shape[1 if stream[1] else 0] == stream[0]:
            transposed = stream[1]
        else:
            transposed = array.shape[0] > array.shape[1]
        if transposed:
            array = array.T
    if array.shape[0] > 2 and not keep_extra_channels:
        raise ValueError(f"audio of shape {shape} holds {array.shape[0]} "
                         "channels, and the effect wrecks the first two: for a batch of mono clips pass "
                         "audio[:, None, :] ((batch, 1, samples)); to pass the channels beyond two through "
                         "untouched, give keep_extra_channels=True")
    return np.ascontiguousarray(array, dtype=np.float32), transposed


def _checked_audio(audio: AudioLike) -> np.ndarray:
    array = np.asarray(audio)
    if not np.issubdtype(array.dtype, np.floating):
        raise TypeError(f"audio of dtype {array.dtype}: give floating-point samples, full scale 1.0 "
                        "(16-bit PCM: audio / 32768)")
    if array.ndim not in (1, 2, 3):
        raise ValueError(f"audio of shape {array.shape}: give (samples,), (channels, samples), (samples, channels) "
                         "or a batch (batch, channels, samples)")
    if array.size == 0:
        raise ValueError(f"audio of shape {array.shape}: no samples")
    return array


def _tensor_samples(tensor) -> np.ndarray:
    """A torch tensor's samples as a float32 numpy array (on the CPU, bfloat16 and float16 widened)."""
    if tensor.requires_grad:
        raise ValueError("the tensor requires grad, and the effect has no gradient: pass tensor.detach()")
    if not tensor.is_floating_point():
        raise TypeError(f"a tensor of dtype {tensor.dtype}: give floating-point samples, full scale 1.0")
    import torch  # already imported by the caller
    return tensor.detach().to(device="cpu", dtype=torch.float32).numpy()


def item_seed(seed: int, index: int) -> int:
    """The flutter seed of item ``index`` of a batch processed with ``seed``: FerroWreck(..., seed=
    item_seed(seed, index)) wrecks that item alone exactly as the batch did."""
    words = np.random.SeedSequence([_checked_seed(seed), int(index)]).generate_state(2, np.uint32)
    return (int(words[0]) << 31) ^ int(words[1])


class _Knob:
    """One knob of a FerroWreck as an attribute: a float, which type checkers see as one."""

    def __init__(self, name: str, doc: str) -> None:
        self.name, self.__doc__ = name, doc

    @overload
    def __get__(self, fx: None, owner: type) -> "_Knob": ...

    @overload
    def __get__(self, fx: "FerroWreck", owner: type) -> float: ...

    def __get__(self, fx: Optional["FerroWreck"], owner: type) -> Union["_Knob", float]:
        return self if fx is None else fx._values[self.name]

    def __set__(self, fx: "FerroWreck", value: float) -> None:
        fx._set(self.name, value)


class FerroWreck:
    """The effect with six knobs, in the renderer's names and units:

    - wow: 0 to 30 ms, the depth of the 3.5 Hz wobble;
    - flutter: 0 to 10, the depth of the fast flutter;
    - crush: 1 to 14, keeps 2^(16 - crush) levels (1: no bit reduction, 9: 8 bits);
    - rate: 0.0075 to 1, the crusher's sample-rate reduction (0.0075: none);
    - mix: 0 to 1, the crushed part's share of the equal-power blend (0.5: +3 dB);
    - lowpass: 30 to 22000 Hz, the closing low-pass.

    Knobs left out take their defaults. ``seed`` seeds the flutter noise (None: one is drawn; it is
    kept in ``seed``). Values are snapped to the knobs' steps as the plugin snaps them; a value out
    of range raises ValueError. Setting a knob while a stream goes on (reset=False) glides to the
    new value from the next chunk, as a knob moved in a host does; the next reset starts at it.

    An effect pickles (and copies) as its settings and seed, so it can be handed to other
    processes (multiprocessing, Dask, a DataLoader's workers under any start method). A copy or an
    unpickled effect has an engine of its own and starts from a reset: a stream in progress
    (reset=False) is not carried over.
    """

    def __init__(self, wow: Optional[float] = None, flutter: Optional[float] = None, crush: Optional[float] = None,
                 rate: Optional[float] = None, mix: Optional[float] = None, lowpass: Optional[float] = None,
                 seed: Optional[int] = None):
        self._start(dict(wow=wow, flutter=flutter, crush=crush, rate=rate, mix=mix, lowpass=lowpass), seed)

    def _start(self, knobs: Mapping[str, Optional[float]], seed, preset: str = "", state_file: str = "") -> None:
        self._engage(_make_state(knobs, preset, state_file), _checked_seed(seed))

    def _engage(self, state: bytes, seed: int) -> None:
        self._state, self._seed = state, seed
        self._values = {name: _as_written(value) for name, value in zip(KNOBS, _native.state_knobs(state))}
        self._engine = _native.Engine(state, seed)
        self._stream: Optional[Tuple[int, bool]] = None  # the layout a stream in progress came in

    def __getstate__(self) -> Dict[str, Any]:
        # The saved state holds the knobs exactly as they are in effect; the engine is made anew.
        return {"state": self._state, "seed": self._seed}

    def __setstate__(self, saved: Mapping[str, Any]) -> None:
        self._engage(bytes(saved["state"]), _checked_seed(saved["seed"]))

    @classmethod
    def from_preset(cls, name: str, seed: Optional[int] = None, **overrides: float) -> "FerroWreck":
        """A factory preset by name (any case), with any knobs given overriding it."""
        fx = cls.__new__(cls)
        fx._start(overrides, seed, preset=name)
        return fx

    @classmethod
    def from_state(cls, path: Union[str, os.PathLike], seed: Optional[int] = None, **overrides: float) -> "FerroWreck":
        """A state saved by the app or a host, or a .vstpreset, as ``ferrowreck-render --state``
        reads it; any knobs given override it. A file that is not one raises ValueError naming it."""
        fx = cls.__new__(cls)
        fx._start(overrides, seed, state_file=_utf8_path(path))
        return fx

    @classmethod
    def from_settings(cls, settings: Mapping[str, Any]) -> "FerroWreck":
        """The effect from a settings dict as random_settings returns it (knobs and seed)."""
        return cls(**{k: settings[k] for k in KNOBS if k in settings}, seed=settings.get("seed"))

    def __call__(self, audio: AudioLike, sample_rate: float, reset: bool = True, keep_extra_channels: bool = False,
                 item_settings: Optional[Sequence[Mapping[str, float]]] = None) -> np.ndarray:
        """Wrecks audio at a sample rate (8 to 192 kHz) and returns a new float32 array of its shape.

        A torch.Tensor comes back as a CPU float32 tensor of its shape (torch is never imported
        for it); a tensor that requires grad is refused, as the effect has no gradient.

        Audio is (samples,), (channels, samples) or (samples, channels) with one or two channels,
        or a batch (batch, channels, samples): each item is wrecked on its own from a reset, with
        the flutter seed item_seed(fx.seed, index), so an item comes out the same whatever batch it
        is in. A batch of mono clips (batch, samples) is passed as audio[:, None, :]. item_settings,
        one mapping of knobs per item (those left out are the effect's), gives each item settings
        of its own. More than two channels are refused unless keep_extra_channels=True, which
        passes them through untouched.

        reset=True starts afresh (each call renders as a whole file would); reset=False goes on
        from the last call, so chunks of any lengths processed one after another equal the whole
        processed at once, sample for sample. A stream keeps its sample rate (another raises
        ValueError) and the layout its first chunk showed, so a chunk of (2, 1) goes on a stereo
        stream as one sample. Batches always start afresh.
        """
        torch = sys.modules.get("torch")  # a tensor can only come from a program that imported torch
        if torch is not None and isinstance(audio, torch.Tensor):
            return torch.from_numpy(self._wreck(_tensor_samples(audio), sample_rate, reset, keep_extra_channels,
                                                item_settings))
        return self._wreck(audio, sample_rate, reset, keep_extra_channels, item_settings)

    def _wreck(self, audio: AudioLike, sample_rate: float, reset: bool, keep_extra_channels: bool,
               item_settings: Optional[Sequence[Mapping[str, float]]] = None) -> np.ndarray:
        """The same, for a numpy array."""
        array = _checked_audio(audio)
        rate = _real_number(sample_rate, "sample_rate")
        if not _native.LOWEST_SAMPLE_RATE <= rate <= _native.HIGHEST_SAMPLE_RATE:
            raise ValueError(f"sample_rate={sample_rate!r}: outside {_native.LOWEST_SAMPLE_RATE / 1000:g} to "
                             f"{_native.HIGHEST_SAMPLE_RATE / 1000:g} kHz")
        if array.ndim == 3:
            if not reset:
                raise ValueError("reset=False goes on from the last call, which a batch never does: "
                                 "each item starts afresh")
            if array.shape[1] > 2 and not keep_extra_channels:
                raise ValueError(f"a batch of shape {array.shape} holds {array.shape[1]} channels per item, and the "
                                 "effect wrecks the first two: give keep_extra_channels=True to pass the rest "
                                 "through untouched")
            items = np.ascontiguousarray(array, dtype=np.float32)
            if item_settings is not None and len(item_settings) != items.shape[0]:
                raise ValueError(f"item_settings holds {len(item_settings)} settings for a batch of {items.shape[0]} "
                                 "items: give one per item")
            states = [self._state] * items.shape[0] if item_settings is None else \
                [_make_state({**self._values, **settings}) for settings in item_settings]
            out = np.empty_like(items)
            for index in range(items.shape[0]):
                engine = _native.Engine(states[index], item_seed(self._seed, index))
                out[index] = engine.process(items[index], rate, True)
            return out
        if item_settings is not None:
            raise ValueError("item_settings is for a batch (batch, channels, samples); for one item, set the knobs")
        channels_first, transposed = _channels_first(array, keep_extra_channels, None if reset else self._stream)
        out = self._engine.process(channels_first, rate, bool(reset))
        self._stream = (channels_first.shape[0], transposed) if array.ndim == 2 else None
        if array.ndim == 1:
            return out[0]
        return np.ascontiguousarray(out.T) if transposed else out

    @property
    def seed(self) -> int:
        """The flutter noise's seed."""
        return self._seed

    @property
    def settings(self) -> Dict[str, float]:
        """The six knob values in effect and the seed: FerroWreck.from_settings makes this again."""
        return {**self._values, "seed": self._seed}

    def _set(self, name: str, value: float) -> None:
        # The engine keeps its stream: the knob glides there from the next chunk.
        state = _make_state({**self._values, name: value})
        self._engine.update(state)
        self._state = state
        self._values = {knob: _as_written(v) for knob, v in zip(KNOBS, _native.state_knobs(state))}

    wow = _Knob("wow", "Wow depth, 0 to 30 ms.")
    flutter = _Knob("flutter", "Flutter depth, 0 to 10.")
    crush = _Knob("crush", "Bit crush, 1 to 14: 2^(16 - crush) levels.")
    rate = _Knob("rate", "Sample-rate crush, 0.0075 (none) to 1.")
    mix = _Knob("mix", "The crushed part's share of the blend, 0 to 1.")
    lowpass = _Knob("lowpass", "The closing low-pass, 30 to 22000 Hz.")

    def __setattr__(self, name: str, value: Any) -> None:
        # A misspelt knob (fx.Wow = 3) would otherwise be kept and do nothing.
        if not name.startswith("_") and name not in KNOBS:
            raise AttributeError(f"FerroWreck has no knob {name!r} (the knobs: {', '.join(KNOBS)})")
        super().__setattr__(name, value)

    def __repr__(self) -> str:
        knobs = ", ".join(f"{k}={v:g}" for k, v in self._values.items())
        return f"FerroWreck({knobs}, seed={self._seed})"


def _utf8_path(path: Union[str, bytes, os.PathLike]) -> str:
    """The path as text; a name that is not UTF-8 (Linux names are bytes) is refused by name, as
    the renderer refuses it, rather than reaching the disk as other bytes."""
    raw = os.fsencode(path)
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"{raw!r}: not UTF-8; names are taken in UTF-8 only (rename the file)") from None


def render_file(input: Union[str, os.PathLike], output: Union[str, os.PathLike], *, preset: Optional[str] = None,
                state: Optional[Union[str, os.PathLike]] = None, seed: Optional[int] = None, bits: Optional[str] = None,
                tail: Optional[float] = None, dither: bool = False, overwrite: bool = False, **knobs: float) -> dict:
    """Renders one audio file as ferrowreck-render does: the same formats (WAV, AIFF, FLAC, Ogg Vorbis
    and MP3 in; WAV, AIFF, FLAC out, by the output's extension), the output written whole or not at
    all, and its messages as ValueError. bits: None (the input's), "16", "24" or "32f"; tail:
    seconds rendered past the input's end (None: as long as wow and flutter delay the sound).
    Returns the seed used, the seconds written, the bits, and how many samples clipped."""
    chosen = _checked_seed(seed)
    blob = _make_state(knobs, preset or "", _utf8_path(state) if state else "")
    done = _native.render_file(_utf8_path(input), _utf8_path(output), blob, chosen, bits or "", tail, dither, overwrite)
    return {**done, "seed": chosen}


def random_settings(rng: np.random.Generator, *, presets: Union[bool, Iterable[str]] = False,
                    ranges: Optional[Mapping[str, Tuple[float, float]]] = None) -> Dict[str, Any]:
    """Settings drawn from a numpy Generator: each knob uniform over USEFUL_RANGES (narrowed or
    widened per knob by ``ranges``, within the knob's own range) and snapped to its step, or, with
    presets=True (or a list of names), one factory preset. With a seed drawn too, so that
    ``FerroWreck.from_settings(settings)`` renders the same again."""
    if not isinstance(rng, np.random.Generator):
        raise TypeError(f"rng={rng!r}: give a numpy.random.Generator (numpy.random.default_rng(seed))")
    if presets:
        table = _native.presets()
        names = [n for n, _ in table] if presets is True else list(presets)
        known = {n.lower(): n for n, _ in table}
        for name in names:
            if name.lower() not in known:
                raise ValueError(f"no factory preset {name!r} (the presets: {', '.join(known.values())})")
        name = known[names[int(rng.integers(len(names)))].lower()]
        settings: Dict[str, Any] = dict(FerroWreck.from_preset(name, seed=0)._values, preset=name)
    else:
        chosen = dict(USEFUL_RANGES)
        for name, span in (ranges or {}).items():
            low, high = (_checked_knob(name, v) for v in span)
            if low > high:
                raise ValueError(f"ranges[{name!r}] = {span!r}: the low end is above the high end")
            chosen[name] = (low, high)
        settings = {}
        for name, (low, high) in chosen.items():
            knob = KNOBS[name]
            value = low + (high - low) * float(rng.random())
            # On the knob's steps (all of them 0.1 or 0.01 wide), as the value is written.
            snapped = round(knob["minimum"] + round((value - knob["minimum"]) / knob["step"]) * knob["step"], 4)
            settings[name] = float(min(max(snapped, low), high))
    settings["seed"] = int(rng.integers(0, 2 ** 62))
    return settings


def augment(audio: AudioLike, sample_rate: float,
            rng: Union[np.random.Generator, np.random.SeedSequence, int, None] = None, *, index: Optional[int] = None,
            **choices) -> Tuple[np.ndarray, Dict[str, Any]]:
    """Wrecks audio with settings drawn by random_settings(**choices), and returns the audio with
    the settings (record them: FerroWreck.from_settings(settings) makes the same audio again).

    The draws come from ``rng``: a numpy Generator (drawn from in turn), or a base seed (an int or
    a SeedSequence) with the item's ``index``, so that an item's settings and seed depend on the
    base seed and its index alone, never on which worker drew them or in what order (use it in a
    DataLoader's Dataset). None draws from fresh entropy."""
    if isinstance(rng, np.random.Generator):
        if index is not None:
            raise TypeError("index= goes with a base seed (an int or a SeedSequence), not a Generator")
        generator = rng
    elif rng is None or isinstance(rng, (int, np.integer, np.random.SeedSequence)) and not isinstance(rng, bool):
        base = rng if isinstance(rng, np.random.SeedSequence) else np.random.SeedSequence(
            None if rng is None else _checked_seed(rng))
        if index is not None:
            if isinstance(index, bool) or not isinstance(index, (int, np.integer)) or index < 0:
                raise TypeError(f"index={index!r}: give the item's index, a whole number from 0")
            base = np.random.SeedSequence(base.entropy, spawn_key=(*base.spawn_key, int(index)))
        generator = np.random.default_rng(base)
    else:
        raise TypeError(f"rng={rng!r}: give a numpy Generator, a SeedSequence, an int or None")
    settings = random_settings(generator, **choices)
    return FerroWreck.from_settings(settings)(audio, sample_rate), settings
