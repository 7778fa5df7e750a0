"""Whole datasets through FerroWreck on a Dask cluster (Debian's python3-distributed).

    from distributed import Client
    from ferrowreck.dataset import plan_tree, render_jobs

    client = Client("tcp://scheduler:8786")
    jobs = plan_tree("speech/", "speech-wrecked/", seed=1234, preset="Dictaphone")
    render_jobs(client, jobs)            # progress on stderr; returns one result per file

Or from a shell: ``python3 -m ferrowreck.dataset speech/ speech-wrecked/ --scheduler tcp://scheduler:8786
--seed 1234 --preset Dictaphone``.

Each file's seed comes from the base seed and the file's path relative to the source folder, so the
output does not depend on which worker renders it, in which order, or how often a task is retried
(a worker lost mid-run: its tasks run again elsewhere). Each output is written whole through a
temporary file and a rename, so a folder never holds a half-written file. The workers must see
the same paths (a shared filesystem) and import ferrowreck.
"""

from __future__ import annotations

import argparse
import hashlib
import os
import sys
import time
from typing import Any, Callable, List, Mapping, Optional, Sequence, Union

import ferrowreck

#: What the renderer reads; outputs keep a WAV, AIFF or FLAC input's format, the rest become WAV.
READABLE = tuple("." + e for e in ferrowreck._native.READABLE_EXTENSIONS)
WRITABLE = tuple("." + e for e in ferrowreck._native.WRITABLE_EXTENSIONS)

Settings = Mapping[str, Any]


def file_seed(base_seed: int, relative_path: str) -> int:
    """The flutter seed of one file: from the base seed and the file's relative path (with "/"
    between folders on every system), never from where or when it is rendered."""
    key = f"{int(base_seed)}\0{relative_path.replace(os.sep, '/')}".encode()
    return int.from_bytes(hashlib.sha256(key).digest()[:8], "little") >> 2


def plan_tree(source: Union[str, os.PathLike], target: Union[str, os.PathLike], *, seed: int = 0,
              settings: Optional[Union[Settings, Callable[[str], Settings]]] = None, preset: Optional[str] = None,
              **knobs: float) -> List[dict]:
    """One job per audio file under ``source`` (sorted), to the same relative path under ``target``
    (which must lie outside the source: ValueError otherwise).
    Settings: knobs and a preset given here, or ``settings`` (a dict, or a function of the relative
    path returning one: per-file settings), each file seeded by file_seed unless its settings hold
    a "seed"."""
    source, target = os.path.abspath(source), os.path.abspath(target)
    if not os.path.isdir(source):
        raise ValueError(f"{source!r}: not a folder")
    check_apart(source, target)
    jobs = []
    for folder, subfolders, names in os.walk(source):
        subfolders.sort()
        for name in sorted(names):
            stem, extension = os.path.splitext(name)
            if extension.lower() not in READABLE:
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, source)
            output = os.path.join(target, os.path.dirname(relative),
                                  name if extension.lower() in WRITABLE else stem + ".wav")
            jobs.append(make_job(path, output, relative, seed,
                                 settings(relative) if callable(settings) else settings, preset, knobs))
    return jobs


def check_apart(source: str, target: str) -> None:
    """Refuses a target that is the source, lies inside it or holds it, however the paths are spelt
    (links followed): its outputs would land on, or among, the originals."""
    real_source, real_target = os.path.realpath(source), os.path.realpath(target)
    if real_source == real_target:
        raise ValueError(f"{target!r}: is the source folder {source!r} itself; the originals would be written over")
    if os.path.commonpath([real_source, real_target]) == real_source:
        raise ValueError(f"{target!r}: lies inside the source folder {source!r}; choose a folder outside it")
    if os.path.commonpath([real_source, real_target]) == real_target:
        raise ValueError(f"{target!r}: holds the source folder {source!r}; choose a folder outside it")


def plan_files(files: Sequence[Mapping[str, Any]], *, seed: int = 0) -> List[dict]:
    """Jobs from a list of {"input", "output", and any knobs, "preset" or "seed"}; a file without a
    seed is seeded from the base seed and its input's path as given."""
    jobs = []
    for entry in files:
        entry = dict(entry)
        source, output = entry.pop("input"), entry.pop("output")
        jobs.append(make_job(os.path.abspath(source), os.path.abspath(output), os.fspath(source), seed, entry, None, {}))
    return jobs


def make_job(source: str, output: str, relative: str, seed: int, settings: Optional[Settings],
             preset: Optional[str], knobs: Mapping[str, float]) -> dict:
    chosen = dict(settings or {})
    preset = chosen.pop("preset", preset)
    file_knobs = {**knobs, **{k: v for k, v in chosen.items() if k in ferrowreck.KNOBS}}
    unknown = set(chosen) - set(ferrowreck.KNOBS) - {"seed", "bits", "tail"}
    if unknown:
        raise ValueError(f"{relative}: unknown settings {sorted(unknown)}")
    return {"input": source, "output": output, "relative": relative, "preset": preset, "knobs": file_knobs,
            "seed": int(chosen["seed"]) if "seed" in chosen else file_seed(seed, relative),
            "bits": chosen.get("bits"), "tail": chosen.get("tail")}


def render_job(job: Mapping[str, Any]) -> dict:
    """Renders one job (on a worker). A retried job writes the same bytes over what it may already
    have written; the output appears only once complete. The hidden temporary file of an attempt
    whose worker was killed is removed first."""
    folder, name = os.path.split(job["output"])
    os.makedirs(folder, exist_ok=True)
    for left in os.listdir(folder):
        if left.startswith(f".{name[:160]}.ferrowreck-") and left.endswith(".part"):
            os.remove(os.path.join(folder, left))
    done = ferrowreck.render_file(job["input"], job["output"], preset=job["preset"], seed=job["seed"],
                                  bits=job["bits"], tail=job["tail"], overwrite=True, **job["knobs"])
    return {"relative": job["relative"], "output": job["output"], **done}


def render_jobs(client, jobs: Sequence[Mapping[str, Any]], *, progress: bool = True, retries: int = 3) -> List[dict]:
    """Renders the jobs on a Dask cluster (a distributed.Client), each file a task that may be
    retried; shows progress on stderr; returns the results in the jobs' order. A file that cannot
    be rendered (not audio, unreadable) raises its error once the others are done."""
    from distributed import as_completed

    futures = client.map(render_job, list(jobs), key=[f"ferrowreck-{i}-{j['relative']}" for i, j in enumerate(jobs)],
                         retries=retries, pure=False)
    order = {f.key: i for i, f in enumerate(futures)}
    results: List[Optional[dict]] = [None] * len(futures)
    errors = []
    started = time.monotonic()
    for count, future in enumerate(as_completed(futures), 1):
        try:
            results[order[future.key]] = future.result()
        except Exception as error:  # the worker's message, with the file's name in it
            errors.append(str(error))
        if progress:
            print(f"\rferrowreck: {count}/{len(futures)} files ({time.monotonic() - started:.1f} s)", end="",
                  file=sys.stderr, flush=True)
    if progress:
        print(file=sys.stderr)
    if errors:
        raise RuntimeError(f"{len(errors)} of {len(futures)} files failed: " + "; ".join(errors))
    return [result for result in results if result is not None]  # every one, as none failed


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m ferrowreck.dataset",
                                     description="Renders every audio file of a folder tree on a Dask cluster.")
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--scheduler", required=True, help="the Dask scheduler's address (tcp://host:8786)")
    parser.add_argument("--seed", type=int, default=0, help="the base seed every file's seed comes from")
    parser.add_argument("--preset")
    for name, knob in ferrowreck.KNOBS.items():
        parser.add_argument(f"--{name}", type=float, help=f"{knob['minimum']:g} to {knob['maximum']:g} {knob['unit']}")
    args = parser.parse_args(argv)
    from distributed import Client

    knobs = {k: getattr(args, k) for k in ferrowreck.KNOBS if getattr(args, k) is not None}
    try:
        jobs = plan_tree(args.source, args.target, seed=args.seed, preset=args.preset, **knobs)
        with Client(args.scheduler) as client:
            results = render_jobs(client, jobs)
    except (ValueError, TypeError, RuntimeError, OSError) as error:
        print(f"ferrowreck: {error}", file=sys.stderr)
        return 1
    print(f"ferrowreck: {len(results)} files rendered into {os.path.abspath(args.target)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
