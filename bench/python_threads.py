#!/usr/bin/python3
"""How the Python module scales with threads: the same work (stereo 48 kHz audio, every effect on)
on 1, 2, ... threads, each with its own FerroWreck instance, and the speed-up over one thread.
Prints numbers; passes or fails nothing.

Usage: PYTHONPATH=build/python bench/python_threads.py [--seconds 60] [--threads 1,2]
"""

import argparse
import os
import threading
import time

import numpy as np

import ferrowreck


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0, help="audio per thread")
    cores = len(os.sched_getaffinity(0))
    parser.add_argument("--threads", default=",".join(str(n) for n in range(1, cores + 1)))
    args = parser.parse_args()
    rate = 48000
    audio = (0.3 * np.random.default_rng(1).standard_normal((2, int(args.seconds * rate)))).astype(np.float32)
    base = None
    print(f"{args.seconds:g} s of stereo 48 kHz audio per thread, wow 8, flutter 3, crush 9, rate 0.6, lowpass 6 kHz")
    ferrowreck.FerroWreck(wow=8, seed=0)(audio[:, :rate], rate)  # the first call's one-off costs
    for count in (int(n) for n in args.threads.split(",")):
        effects = [ferrowreck.FerroWreck(wow=8, flutter=3, crush=9, rate=0.6075, lowpass=6000, seed=i) for i in range(count)]
        best = float("inf")
        for _ in range(3):  # the best of three: the least disturbed by the rest of the machine
            threads = [threading.Thread(target=fx, args=(audio, rate)) for fx in effects]
            started = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            best = min(best, time.perf_counter() - started)
        throughput = count * args.seconds / best
        base = base or throughput
        print(f"{count} thread(s): {best:.2f} s, {throughput:.0f}x real time, {throughput / base:.2f}x one thread")


if __name__ == "__main__":
    main()
