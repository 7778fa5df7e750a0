"""Whole datasets through FerroWreck on a Dask cluster (Debian's python3-distributed).

    from distributed import Client
    from ferrowreck.dataset import plan_tree, render_jobs

    client = Client("tcp://scheduler:8786")
    jobs = plan_tree("speech/", "speech-wrecked/", seed=1234, preset="Dictaphone", tail=0)
    render_jobs(client, jobs, manifest="speech-wrecked/ferrowreck-manifest.jsonl")

Or from a shell: ``python3 -m ferrowreck.dataset speech/ speech-wrecked/ --scheduler tcp://scheduler:8786
--seed 1234 --preset Dictaphone``.

Every setting is checked while planning, before anything reaches a worker. The manifest (JSON
lines, one per file as it finishes: input, output, seed, settings, seconds, peak, clipped samples,
status and error) keeps every result, failures included; a run started again with the same
manifest skips each file it shows complete with the same settings and seed, and renders the rest.
Outputs that exist already are refused unless overwrite=True (--overwrite).

Each file's seed comes from the base seed and the file's path relative to the source folder, so the
output does not depend on which worker renders it, in which order, or how often a task is retried
(a worker lost mid-run: its tasks run again elsewhere). Each output is written whole through a
temporary file and a rename, so a folder never holds a half-written file. The workers must see
the same paths (a shared filesystem) and import ferrowreck.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
import time
import uuid
from typing import Any, Callable, List, Mapping, Optional, Sequence, Union

import ferrowreck

#: What the renderer reads; outputs keep a WAV, AIFF or FLAC input's format, the rest become WAV.
READABLE = tuple("." + e for e in ferrowreck._native.READABLE_EXTENSIONS)
WRITABLE = tuple("." + e for e in ferrowreck._native.WRITABLE_EXTENSIONS)

Settings = Mapping[str, Any]

#: The run's record in the target folder, unless another is named.
MANIFEST_NAME = "ferrowreck-manifest.jsonl"

#: The longest tail the renderer takes, in seconds.
LONGEST_TAIL: float = ferrowreck._native.LONGEST_TAIL_SECONDS


def file_seed(base_seed: int, relative_path: str) -> int:
    """The flutter seed of one file: from the base seed and the file's relative path (with "/"
    between folders on every system), never from where or when it is rendered."""
    key = f"{int(base_seed)}\0{relative_path.replace(os.sep, '/')}".encode()
    return int.from_bytes(hashlib.sha256(key).digest()[:8], "little") >> 2


def plan_tree(source: Union[str, os.PathLike], target: Union[str, os.PathLike], *, seed: int = 0,
              settings: Optional[Union[Settings, Callable[[str], Settings]]] = None, preset: Optional[str] = None,
              bits: Optional[str] = None, tail: Optional[float] = None, format: Optional[str] = None,
              **knobs: float) -> List[dict]:
    """One job per audio file under ``source`` (sorted), to the same relative path under ``target``
    (which must lie outside the source: ValueError otherwise).
    Settings: knobs and a preset given here, or ``settings`` (a dict, or a function of the relative
    path returning one: per-file settings), each file seeded by file_seed unless its settings hold
    a "seed". bits ("16", "24", "32f"; None: the input's) and tail (seconds past the input's end;
    None: as long as wow and flutter delay the sound; 0: outputs as long as their inputs) as the
    renderer takes them, per file too; format ("wav", "aiff", "flac") names the outputs' format
    (None: a WAV, AIFF or FLAC input's own, WAV for the rest). Every job is checked here: a bad
    value raises ValueError naming the file."""
    if format is not None and "." + str(format).lower() not in WRITABLE:
        raise ValueError(f"format={format!r}: not one of {', '.join(e[1:] for e in WRITABLE)}")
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
            if format is not None:
                name = stem + "." + str(format).lower()
            elif extension.lower() not in WRITABLE:
                name = stem + ".wav"
            output = os.path.join(target, os.path.dirname(relative), name)
            jobs.append(make_job(path, output, relative, seed,
                                 settings(relative) if callable(settings) else settings, preset, knobs,
                                 {"bits": bits, "tail": tail}))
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
    """Jobs from a list of {"input", "output", and any knobs, "preset", "seed", "bits" or "tail"};
    a file without a seed is seeded from the base seed and its input's path as given. Every job is
    checked here, as plan_tree checks them."""
    jobs = []
    for entry in files:
        entry = dict(entry)
        source, output = entry.pop("input"), entry.pop("output")
        jobs.append(make_job(os.path.abspath(source), os.path.abspath(output), os.fspath(source), seed, entry, None, {}))
    return jobs


def make_job(source: str, output: str, relative: str, seed: int, settings: Optional[Settings],
             preset: Optional[str], knobs: Mapping[str, float], options: Optional[Settings] = None) -> dict:
    chosen = {**(options or {}), **(settings or {})}
    preset = chosen.pop("preset", preset)
    file_knobs = {**knobs, **{k: v for k, v in chosen.items() if k in ferrowreck.KNOBS}}
    unknown = set(chosen) - set(ferrowreck.KNOBS) - {"seed", "bits", "tail"}
    if unknown:
        raise ValueError(f"{relative}: unknown settings {sorted(unknown)}")
    job = {"input": source, "output": output, "relative": relative, "preset": preset, "knobs": file_knobs,
           "seed": chosen["seed"] if chosen.get("seed") is not None else file_seed(seed, relative),
           "bits": chosen.get("bits"), "tail": chosen.get("tail")}
    try:
        job["seed"] = ferrowreck._checked_seed(job["seed"])  # a plain int, as the manifest records it
        _check_settings(job)
    except (ValueError, TypeError) as error:
        raise ValueError(f"{relative}: {error}") from None
    return job


_checked: set = set()  # settings already found good, so a large plan checks each kind once


def _check_settings(job: Mapping[str, Any]) -> None:
    """The job's knobs, preset, bits and tail as the renderer will take them, or ValueError."""
    bits, tail = job["bits"], job["tail"]
    if bits is not None and str(bits) not in ("16", "24", "32f"):
        raise ValueError(f"bits={bits!r}: not 16, 24 or 32f")
    if tail is not None:
        seconds = ferrowreck._real_number(tail, "tail")
        if not 0 <= seconds <= LONGEST_TAIL:
            raise ValueError(f"tail={tail!r}: not 0 to {LONGEST_TAIL:g} seconds")
    key = (job["preset"], tuple(sorted(job["knobs"].items())))
    if key not in _checked:
        ferrowreck._make_state(job["knobs"], job["preset"] or "")
        _checked.add(key)


def render_job(job: Mapping[str, Any]) -> dict:
    """Renders one job (on a worker). A retried job writes the same bytes over what it may already
    have written; the output appears only once complete. (The hidden temporary file of an attempt
    whose worker was killed is removed by render_jobs once the run is over.)"""
    folder = os.path.dirname(job["output"])
    os.makedirs(folder, exist_ok=True)
    bits = None if job["bits"] is None else str(job["bits"])
    done = ferrowreck.render_file(job["input"], job["output"], preset=job["preset"], seed=job["seed"],
                                  bits=bits, tail=job["tail"], overwrite=True, **job["knobs"])
    return {"relative": job["relative"], "output": job["output"], **done}


def remove_temporaries(jobs: Sequence[Mapping[str, Any]]) -> int:
    """Removes the hidden temporary files that attempts at these jobs left (a worker killed while
    writing leaves its file behind), each output folder listed once; returns how many. Call it
    only while none of the jobs is being rendered."""
    names: dict = {}
    for job in jobs:
        folder, name = os.path.split(job["output"])
        names.setdefault(folder, set()).add(name[:160])
    removed = 0
    for folder, outputs in names.items():
        try:
            entries = os.listdir(folder)
        except OSError:
            continue
        for entry in entries:
            if entry.startswith(".") and entry.endswith(".part") and ".ferrowreck-" in entry:
                if entry[1:entry.rindex(".ferrowreck-")] in outputs:
                    try:
                        os.remove(os.path.join(folder, entry))
                        removed += 1
                    except FileNotFoundError:
                        pass
    return removed


class DatasetError(RuntimeError):
    """Some files failed. ``results`` holds every file's record in the jobs' order (status "done"
    or "failed", with the error), so nothing that was rendered is lost."""

    def __init__(self, message: str, results: List[dict]) -> None:
        super().__init__(message)
        self.results = results


_JOB_FIELDS = ("input", "output", "relative", "seed", "preset", "knobs", "bits", "tail")


def read_manifest(path: Union[str, os.PathLike]) -> dict:
    """The manifest's last record for each output (a later run's record replaces an earlier one);
    an empty dict if there is none. A line cut short by a crash is passed over."""
    records: dict = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict) and "output" in record:
                    records[record["output"]] = record
    except FileNotFoundError:
        pass
    return records


def _complete(job: Mapping[str, Any], record: Optional[Mapping[str, Any]]) -> bool:
    return (record is not None and record.get("status") == "done" and os.path.exists(job["output"])
            and all(record.get(k) == job[k] for k in _JOB_FIELDS))


def render_jobs(client: Any, jobs: Sequence[Mapping[str, Any]], *, manifest: Optional[Union[str, os.PathLike]] = None,
                overwrite: bool = False, progress: bool = True, retries: int = 3) -> List[dict]:
    """Renders the jobs on a Dask cluster (a distributed.Client), each file a task that may be
    retried; shows progress on stderr; returns one record per job, in the jobs' order.

    With a manifest, each file's record is appended to it as the file finishes, and a job it shows
    complete (same input, output, seed and settings, the output still there) is skipped and its
    record returned. An output that exists already (and is not such a complete one) is refused
    before anything is sent, unless overwrite=True. Files that cannot be rendered (not audio,
    unreadable) raise DatasetError once the others are done, with every record in its results."""
    from distributed import as_completed

    jobs = list(jobs)
    previous = read_manifest(manifest) if manifest is not None else {}
    results: List[Optional[dict]] = [None] * len(jobs)
    todo = []
    for index, job in enumerate(jobs):
        record = previous.get(job["output"])
        if record is not None and _complete(job, record):
            results[index] = dict(record, resumed=True)
        else:
            todo.append(index)
    if not overwrite:
        taken = [jobs[i]["output"] for i in todo if os.path.lexists(jobs[i]["output"])]
        if taken:
            raise ValueError(f"{len(taken)} outputs exist already ({', '.join(taken[:3])}"
                             f"{', ...' if len(taken) > 3 else ''}); overwrite=True (--overwrite) replaces them")

    remove_temporaries([jobs[i] for i in todo])  # an earlier run's, stopped by force
    log = None
    if manifest is not None:
        os.makedirs(os.path.dirname(os.path.abspath(manifest)), exist_ok=True)
        log = open(manifest, "a", encoding="utf-8")
    try:
        # Keys of this run's own: a task that failed in an earlier run is not taken for this one's.
        run = uuid.uuid4().hex[:12]
        futures = client.map(render_job, [jobs[i] for i in todo],
                             key=[f"ferrowreck-{run}-{i}-{jobs[i]['relative']}" for i in todo], retries=retries,
                             pure=False)
        order = {f.key: i for f, i in zip(futures, todo)}
        failed = 0
        started = time.monotonic()
        for count, future in enumerate(as_completed(futures), 1):
            index = order[future.key]
            record = {k: jobs[index][k] for k in _JOB_FIELDS}
            try:
                done = future.result()
                record.update(status="done", seconds=done["seconds"], written_bits=done["bits"], peak=done["peak"],
                              clipped_samples=done["clipped_samples"], replaced_samples=done["replaced_samples"])
            except Exception as error:  # the worker's message, with the file's name in it
                record.update(status="failed", error=str(error))
                failed += 1
            results[index] = record
            if log is not None:
                log.write(json.dumps(record) + "\n")
                log.flush()
            if progress:
                print(f"\rferrowreck: {count}/{len(futures)} files ({time.monotonic() - started:.1f} s)", end="",
                      file=sys.stderr, flush=True)
        if progress and futures:
            print(file=sys.stderr)
    finally:
        if log is not None:
            log.close()
    remove_temporaries([jobs[i] for i in todo])  # of attempts whose worker was lost

    records = [r for r in results if r is not None]
    if failed:
        errors = [r["error"] for r in records if r.get("status") == "failed"]
        raise DatasetError(f"{failed} of {len(jobs)} files failed: " + "; ".join(errors), records)
    return records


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
    parser.add_argument("--bits", help="16, 24 or 32f (default: the input's)")
    parser.add_argument("--tail", type=float,
                        help="seconds rendered past each input's end (default: as long as wow and flutter delay "
                             "the sound; 0 keeps outputs as long as their inputs)")
    parser.add_argument("--format", help="the outputs' format: wav, aiff or flac (default: the input's, or wav)")
    parser.add_argument("--overwrite", action="store_true", help="replace outputs that exist already")
    parser.add_argument("--manifest", help=f"the run's record (default: TARGET/{MANIFEST_NAME}); a run started "
                                           "again skips what it shows complete")
    args = parser.parse_args(argv)

    knobs = {k: getattr(args, k) for k in ferrowreck.KNOBS if getattr(args, k) is not None}
    manifest = args.manifest or os.path.join(args.target, MANIFEST_NAME)
    try:
        jobs = plan_tree(args.source, args.target, seed=args.seed, preset=args.preset, bits=args.bits,
                         tail=args.tail, format=args.format, **knobs)
    except (ValueError, TypeError, OSError) as error:
        print(f"ferrowreck: {error}", file=sys.stderr)
        return 1

    from distributed import Client

    try:
        with Client(args.scheduler) as client:
            records = render_jobs(client, jobs, manifest=manifest, overwrite=args.overwrite)
        status = 0
    except DatasetError as error:
        records = error.results
        for record in records:
            if record.get("status") == "failed":
                print(f"ferrowreck: {record['error']}", file=sys.stderr)
        status = 1
    except (ValueError, TypeError, RuntimeError, OSError) as error:
        print(f"ferrowreck: {error}", file=sys.stderr)
        return 1

    rendered = sum(1 for r in records if r.get("status") == "done" and not r.get("resumed"))
    resumed = sum(1 for r in records if r.get("resumed"))
    failed = sum(1 for r in records if r.get("status") == "failed")
    clipped = sum(1 for r in records if r.get("status") == "done" and r.get("clipped_samples"))
    summary = f"ferrowreck: {rendered} files rendered into {os.path.abspath(args.target)}"
    if resumed:
        summary += f", {resumed} complete already"
    if failed:
        summary += f", {failed} failed"
    print(summary + f" (record: {os.path.abspath(manifest)})")
    if clipped:
        print(f"ferrowreck: {clipped} outputs clipped (their clipped_samples and peak are in the record); "
              "lower the input or mix less crush", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
