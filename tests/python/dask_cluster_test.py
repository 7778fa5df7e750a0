#!/usr/bin/python3
"""ferrowreck.dataset on a real Dask cluster on this machine: dask-scheduler and two dask-worker
processes, 40 short files in a folder tree. Every output must be byte for byte what one process
renders alone, one worker is killed with SIGKILL while the job runs and the job still finishes,
no output is half-written and nothing temporary is left, and progress is shown.

Usage: dask_cluster_test.py (ferrowreck on PYTHONPATH; the workers get the same PYTHONPATH)
"""

import io
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import redirect_stderr

import numpy as np
import soundfile

from ferrowreck import dataset

FILES, SECONDS, RATE = 40, 2.0, 48000
SETTINGS = {"wow": 4.0, "flutter": 2.0, "crush": 8.0, "mix": 0.6}


def fail(message):
    print(f"FAILED: {message}", flush=True)
    sys.exit(1)


def write_float_wav(path, audio):
    soundfile.write(path, np.ascontiguousarray(audio.T), RATE, subtype="FLOAT", format="WAV")


def make_tree(root):
    rng = np.random.default_rng(1)
    t = np.arange(int(SECONDS * RATE)) / RATE
    for i in range(FILES):
        folder = os.path.join(root, ["", "speech", "speech/take two", "drums"][i % 4])
        os.makedirs(folder, exist_ok=True)
        tone = 0.3 * np.sin(2 * np.pi * (200 + 37 * i) * t) + 0.05 * rng.standard_normal(len(t))
        write_float_wav(os.path.join(folder, f"clip {i:02d}.wav"), np.stack([tone, tone[::-1]]).astype(np.float32))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    from distributed import Client

    work = tempfile.mkdtemp(prefix="ferrowreck-dask-")
    processes = []
    try:
        source, single, clustered = (os.path.join(work, n) for n in ("source", "single", "clustered"))
        make_tree(source)

        # One process, no cluster: the reference.
        for job in dataset.plan_tree(source, single, seed=77, **SETTINGS):
            dataset.render_job(job)

        port = free_port()
        address = f"tcp://127.0.0.1:{port}"
        env = dict(os.environ)
        log = open(os.path.join(work, "cluster.log"), "wb")
        processes.append(subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                           "--no-dashboard"], stdout=log, stderr=subprocess.STDOUT, env=env))
        workers = [subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--nworkers", "1", "--no-dashboard",
                                     "--name", f"worker-{n}", "--local-directory", os.path.join(work, f"w{n}")],
                                    stdout=log, stderr=subprocess.STDOUT, env=env) for n in (1, 2)]
        processes.extend(workers)

        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            jobs = dataset.plan_tree(source, clustered, seed=77, **SETTINGS)
            if len(jobs) != FILES:
                fail(f"planned {len(jobs)} jobs for {FILES} files")

            # Worker 1 is killed once the first few outputs are there.
            killed = {}

            def kill_when_under_way():
                while time.monotonic() < deadline:
                    done = sum(len([n for n in names if not n.startswith(".")]) for _, _, names in os.walk(clustered))
                    if done >= 4:
                        workers[0].send_signal(signal.SIGKILL)
                        killed["after"] = done
                        return
                    time.sleep(0.005)

            deadline = time.monotonic() + 120
            killer = threading.Thread(target=kill_when_under_way)
            killer.start()
            shown = io.StringIO()
            with redirect_stderr(shown):
                results = dataset.render_jobs(client, jobs)
            killer.join()

        if "after" not in killed:
            fail("worker 1 was never killed")
        if killed["after"] >= FILES:
            fail(f"worker 1 was killed only after all {FILES} files were done: nothing was rendered past it")
        if workers[0].wait(10) != -signal.SIGKILL:
            fail(f"worker 1 ended with {workers[0].returncode}, not SIGKILL")
        print(f"  worker 1 killed with {killed['after']} of {FILES} files written; the job went on")
        if f"{FILES}/{FILES} files" not in shown.getvalue():
            fail(f"no progress shown: {shown.getvalue()!r}")

        left = [os.path.join(d, n) for d, _, names in os.walk(clustered) for n in names if n.startswith(".")]
        if left:
            fail(f"temporary files left behind: {left}")
        for job, result in zip(jobs, results):
            reference = os.path.join(single, job["relative"])
            with open(job["output"], "rb") as a, open(reference, "rb") as b:
                if a.read() != b.read():
                    fail(f"{job['relative']}: not the bytes one process renders")
            if result["relative"] != job["relative"]:
                fail(f"results out of order: {result['relative']} for {job['relative']}")
        print(f"ok: {FILES} files on two workers, one killed mid-run, every output byte for byte the single-process render")
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
