#!/usr/bin/python3
"""Measures batches (not a test: figures depend on the machine).

  scripts/dataset-speed.py [--build build] [--large N]

1. 200 stereo 48 kHz 16-bit files of 3 s in a tree of 10 folders, every effect on: ferrowreck-render
   over the folder at --jobs 1, 2, 4, 8 and 14 (best of three wall times, the program's start
   included), and through ferrowreck.dataset on a Dask scheduler with 1, 2 and 4 worker processes of
   one thread each on this machine (127.0.0.1 only).
2. With --large N: N tiny files (0.05 s mono) through the dataset runner on four workers, one killed
   with SIGKILL a tenth of the way in; the run must end with every file complete in the manifest and
   no temporary file left. Then the same run again: it must skip every file.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import soundfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
parser = argparse.ArgumentParser()
parser.add_argument("--build", default=os.path.join(root, "build"))
parser.add_argument("--large", type=int, default=0)
options = parser.parse_args()
sys.path.insert(0, os.path.join(options.build, "python"))
os.environ["PYTHONPATH"] = os.path.join(options.build, "python") + os.pathsep + os.environ.get("PYTHONPATH", "")
from ferrowreck import dataset  # noqa: E402

program = os.path.join(options.build, "src", "render", "ferrowreck-render")
KNOBS = {"wow": 12.0, "flutter": 3.0, "crush": 9.0, "rate": 0.3, "mix": 0.7, "lowpass": 3000.0}
work = tempfile.mkdtemp(prefix="ferrowreck-dataset-speed-")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A scheduler and `workers` one-thread worker processes on 127.0.0.1."""

    def __init__(self, workers):
        port = free_port()
        self.address = f"tcp://127.0.0.1:{port}"
        log = open(os.path.join(work, "cluster.log"), "ab")
        self.processes = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                            "--no-dashboard"], stdout=log, stderr=subprocess.STDOUT)]
        self.workers = [subprocess.Popen(["dask-worker", self.address, "--host", "127.0.0.1", "--nthreads", "1",
                                          "--nworkers", "1", "--no-dashboard", "--name", f"w{n}",
                                          "--local-directory", os.path.join(work, f"w{n}")],
                                         stdout=log, stderr=subprocess.STDOUT) for n in range(workers)]
        self.processes += self.workers

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()


def make_tree(folder, files, seconds, channels):
    rng = np.random.default_rng(1)
    audio = (0.08 * rng.standard_normal((int(seconds * 48000), channels))).astype(np.float32)
    first = os.path.join(folder, "part0", "take0.wav")
    os.makedirs(os.path.dirname(first))
    soundfile.write(first, audio, 48000, subtype="PCM_16")
    with open(first, "rb") as f:
        data = f.read()
    for i in range(1, files):
        path = os.path.join(folder, f"part{i % 10 if files <= 1000 else i // 1000}", f"take{i}.wav")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def render_speeds(source):
    arguments = [a for k, v in KNOBS.items() for a in ("--" + k, str(v))] + ["--seed", "1", "--quiet", "--overwrite"]
    times = {}
    for jobs in (1, 2, 4, 8, 14):
        best = None
        for _ in range(3):
            started = time.perf_counter()
            subprocess.run([program, source, "--out-dir", os.path.join(work, "out"), "--jobs", str(jobs), *arguments],
                           check=True)
            wall = time.perf_counter() - started
            best = wall if best is None else min(best, wall)
        times[jobs] = best
        print(f"ferrowreck-render --jobs {jobs:2}: {best:.3f} s ({times[1] / best:.1f}x --jobs 1)", flush=True)
    shutil.rmtree(os.path.join(work, "out"))


def dask_speed(source, workers):
    from distributed import Client

    cluster = Cluster(workers)
    try:
        with Client(cluster.address, timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
            target = os.path.join(work, f"dask{workers}")
            jobs = dataset.plan_tree(source, target, seed=1, **KNOBS)
            started = time.perf_counter()
            dataset.render_jobs(client, jobs, progress=False)
            wall = time.perf_counter() - started
        print(f"dataset runner, {workers} worker process{'es' if workers > 1 else ''}: {wall:.2f} s "
              f"({len(jobs) / wall:.0f} files/s)", flush=True)
        shutil.rmtree(target)
        return wall
    finally:
        cluster.close()


def large_run(count):
    from distributed import Client

    source, target = os.path.join(work, "large"), os.path.join(work, "large-out")
    started = time.perf_counter()
    make_tree(source, count, 0.05, 1)
    print(f"{count} tiny files made in {time.perf_counter() - started:.1f} s", flush=True)
    started = time.perf_counter()
    jobs = dataset.plan_tree(source, target, seed=1, tail=0, **KNOBS)
    print(f"planned {len(jobs)} jobs in {time.perf_counter() - started:.2f} s", flush=True)
    manifest = os.path.join(target, dataset.MANIFEST_NAME)

    cluster = Cluster(4)
    try:
        with Client(cluster.address, timeout=60) as client:
            client.wait_for_workers(4, timeout=60)
            killed = {}

            def kill_a_tenth_in():
                while not killed:
                    try:
                        with open(manifest, encoding="utf-8") as f:
                            done = sum(1 for _ in f)
                    except FileNotFoundError:
                        done = 0
                    if done >= count // 10:
                        cluster.workers[0].send_signal(signal.SIGKILL)
                        killed["after"] = done
                    time.sleep(0.05)

            killer = threading.Thread(target=kill_a_tenth_in, daemon=True)
            killer.start()
            started = time.perf_counter()
            records = dataset.render_jobs(client, jobs, manifest=manifest, progress=False)
            wall = time.perf_counter() - started
            killed.setdefault("after", None)
            print(f"{count} files on four workers, one killed after {killed['after']}: {wall:.1f} s "
                  f"({count / wall:.0f} files/s)", flush=True)

            finished = dataset.read_manifest(manifest)
            complete = sum(1 for job in jobs if finished.get(job["output"], {}).get("status") == "done")
            left = sum(1 for _, _, names in os.walk(target) for n in names if n.endswith(".part"))
            print(f"manifest: {complete} of {count} complete, {len(records)} records returned, "
                  f"{left} temporary files left", flush=True)

            started = time.perf_counter()
            again = dataset.render_jobs(client, jobs, manifest=manifest, progress=False)
            print(f"started again: {sum(1 for r in again if r.get('resumed'))} of {count} skipped as complete "
                  f"in {time.perf_counter() - started:.1f} s", flush=True)
    finally:
        cluster.close()


try:
    source = os.path.join(work, "source")
    make_tree(source, 200, 3.0, 2)
    render_speeds(source)
    one = dask_speed(source, 1)
    for workers in (2, 4):
        wall = dask_speed(source, workers)
        print(f"  {one / wall:.1f}x one worker", flush=True)
    if options.large:
        large_run(options.large)
finally:
    shutil.rmtree(work, ignore_errors=True)
