#!/usr/bin/env python3
"""Runs the built ferrowreck-render as a user would: exit statuses and messages for bad files and
command lines, nothing left behind, seeds that reproduce, --jobs 2 equal to --jobs 1, --state and
--save-state, and an interrupted render. With --wine it runs the Windows build under wine (file
names as wine sees them; the interrupt is left out there)."""

import argparse
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from testaudio import write_wav

parser = argparse.ArgumentParser()
parser.add_argument("program")
parser.add_argument("--wine", action="store_true")
parser.add_argument("--expect-version", required=True, help="the version the build must report")
options = parser.parse_args()

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def native(path):
    return "Z:" + path.replace("/", "\\") if options.wine else path


def run(*arguments, cwd=None):
    command = (["wine"] if options.wine else []) + [options.program]
    command += [native(a) if isinstance(a, str) and a.startswith("/") else a for a in arguments]
    done = subprocess.run(command, capture_output=True, text=True, cwd=cwd, timeout=300)
    return done.returncode, done.stdout, done.stderr


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


root = tempfile.mkdtemp(prefix="ferrowreck-render-cli-")
try:
    inputs = os.path.join(root, "in")
    os.makedirs(inputs)
    loop = os.path.join(inputs, "loop.wav")
    write_wav(loop, 2.5)
    write_wav(os.path.join(inputs, "trio.wav"), 1, channels=3, rate=96000)
    with open(os.path.join(inputs, "notes.wav"), "w") as f:
        f.write("not audio\n")
    with open(os.path.join(inputs, "cut.wav"), "wb") as f:
        f.write(read_bytes(loop)[:60000])
    with open(os.path.join(inputs, "plain-file"), "w") as f:
        f.write("x")

    # Bad files and command lines: status, message, and no new file anywhere.
    out = os.path.join(root, "out")
    os.makedirs(out)
    bad = [
        (1, "no such file", ["/in/missing.wav", "-o", "/out/x.wav"]),
        (1, "not an audio file", ["/in/notes.wav", "-o", "/out/x.wav"]),
        (1, "truncated", ["/in/cut.wav", "-o", "/out/x.wav"]),
        (1, "is an input; it will not be written over", ["/in/loop.wav", "-o", "/in/loop.wav", "--overwrite"]),
        (1, "is not a folder", ["/in/loop.wav", "-o", "/in/plain-file/x.wav"]),
        (1, "does not exist", ["/in/loop.wav", "-o", "/in/no-such-folder/x.wav"]),
        (2, "--wow 40: out of range (WOW takes 0 to 30 ms)", ["/in/loop.wav", "-o", "/out/x.wav", "--wow", "40"]),
        (2, "unknown option \"--loudness\"", ["/in/loop.wav", "-o", "/out/x.wav", "--loudness", "3"]),
        (2, "no input files", ["-o", "/out/x.wav"]),
        (2, "not a FerroWreck state", ["/in/loop.wav", "-o", "/out/x.wav", "--state", "/in/notes.wav"]),
    ]
    if not options.wine and os.geteuid() != 0:
        locked = os.path.join(root, "locked")
        os.makedirs(locked)
        os.chmod(locked, 0o555)
        bad.append((1, "cannot write into", ["/in/loop.wav", "-o", "/locked/x.wav"]))
    before = listing(root)
    for status, message, arguments in bad:
        code, stdout, stderr = run(*[root + a if a.startswith("/") else a for a in arguments])
        check(code == status and message in stderr and listing(root) == before,
              f"{' '.join(arguments)}: status {code} (want {status}), says {message!r}, leaves nothing"
              + ("" if message in stderr else f" [stderr: {stderr.strip()}]"))
        if status == 2 and "--state" not in arguments:
            check("--help" in stderr, f"{' '.join(arguments)}: points at --help")

    # The version, on one line as help2man and scripts read it; --help lists it.
    code, stdout, _ = run("--version")
    check(code == 0 and stdout.strip() == f"ferrowreck-render {options.expect_version}",
          f"--version prints \"ferrowreck-render {options.expect_version}\" (printed {stdout.strip()!r})")
    code, stdout, _ = run("--help")
    check(code == 0 and "--version" in stdout, "--help lists --version")

    # One bad file among good ones: the others still render, and the status says some failed.
    code, stdout, stderr = run(loop, os.path.join(inputs, "notes.wav"), os.path.join(inputs, "trio.wav"),
                               "--out-dir", os.path.join(root, "batch"), "--seed", "1")
    check(code == 1 and listing(os.path.join(root, "batch")) == ["loop.wav", "trio.wav"]
          and "2 files rendered, 1 failed" in stdout and sum(line.startswith("rendered ") for line in stdout.splitlines()) == 2,
          "a batch with one bad file renders the rest, one line each, and a summary")

    # Seeds: the printed seed renders the same bytes again; two seeds differ.
    knobs = ["--wow", "12", "--flutter", "3", "--crush", "9", "--mix", "0.7"]
    code, stdout, _ = run(loop, "-o", os.path.join(root, "s1.wav"), *knobs)
    seed = re.search(r"Flutter seed (\d+)", stdout)
    check(code == 0 and seed is not None, "without --seed the seed is printed")
    if seed:
        run(loop, "-o", os.path.join(root, "s2.wav"), *knobs, "--seed", seed.group(1))
        check(read_bytes(os.path.join(root, "s1.wav")) == read_bytes(os.path.join(root, "s2.wav")),
              "--seed with the printed seed renders identical bytes")

    # --jobs 2 gives the same bytes as --jobs 1.
    many = [loop, os.path.join(inputs, "trio.wav")]
    for i in range(3):
        copy = os.path.join(inputs, f"copy{i}.wav")
        shutil.copy(loop, copy)
        many.append(copy)
    run(*many, "--out-dir", os.path.join(root, "j1"), "--jobs", "1", "--seed", "5", *knobs)
    run(*many, "--out-dir", os.path.join(root, "j2"), "--jobs", "2", "--seed", "5", *knobs)
    names = listing(os.path.join(root, "j1"))
    check(len(names) == 5 and names == listing(os.path.join(root, "j2"))
          and all(read_bytes(os.path.join(root, "j1", n)) == read_bytes(os.path.join(root, "j2", n)) for n in names),
          "--jobs 2 renders the same bytes as --jobs 1")

    # --save-state then --state gives the same sound as the flags.
    state = os.path.join(root, "sound.state")
    code, _, _ = run(*knobs, "--save-state", state)
    check(code == 0 and os.path.getsize(state) > 0, "--save-state alone writes a state file")
    run(loop, "-o", os.path.join(root, "from-state.wav"), "--state", state, "--seed", "3")
    run(loop, "-o", os.path.join(root, "from-flags.wav"), *knobs, "--seed", "3")
    check(read_bytes(os.path.join(root, "from-state.wav")) == read_bytes(os.path.join(root, "from-flags.wav")),
          "--state renders what the flags it was saved from render")
    code, _, stderr = run(*knobs, "--save-state", state)
    check(code == 1 and "already exists" in stderr, "--save-state does not overwrite without --overwrite")

    # --quiet prints errors only.
    code, stdout, stderr = run(loop, "-o", os.path.join(root, "quiet.wav"), "--quiet")
    check(code == 0 and stdout == "" and stderr == "", "--quiet prints nothing when all goes well")

    # A 16-bit output that clips says so, even with --quiet: the file, how many samples, the peak,
    # and (once, at the end) how to avoid it; it still renders. 32-bit float keeps every peak.
    loud = os.path.join(inputs, "loud.wav")
    write_wav(loud, 0.5, tone=29000)
    code, _, stderr = run(loud, "-o", os.path.join(root, "loud.wav"), "--quiet", "--seed", "1")
    clipped = re.search(r'"[^"]*loud\.wav": (\d+) samples clipped at 16-bit full scale \(peak (\d+\.\d+), ', stderr)
    check(code == 0 and clipped is not None and int(clipped.group(1)) > 0 and float(clipped.group(2)) > 1.2
          and "--bits 32f" in stderr, "a clipping 16-bit render names the file, the samples and the peak, and the way out")
    code, _, stderr = run(loud, "-o", os.path.join(root, "loud-float.wav"), "--quiet", "--bits", "32f", "--seed", "1")
    check(code == 0 and stderr == "", "the same render to 32-bit float clips nothing and says nothing")
    code, _, stderr = run(loop, "-o", os.path.join(root, "dithered.wav"), "--quiet", "--dither", "--seed", "1")
    code2, _, _ = run(loop, "-o", os.path.join(root, "dithered2.wav"), "--quiet", "--dither", "--seed", "1")
    check(code == 0 and code2 == 0 and read_bytes(os.path.join(root, "dithered.wav"))
          == read_bytes(os.path.join(root, "dithered2.wav")) != read_bytes(os.path.join(root, "quiet.wav")),
          "--dither renders the same bytes again with the same seed, and differs from the rounded render")

    code, _, stderr = run(loop, "-o", os.path.join(root, "loop.flac"), "--bits", "24")
    code2, _, _ = run(os.path.join(root, "loop.flac"), "--out-dir", os.path.join(root, "from-flac"), "--format", "aiff")
    check(code == 0 and code2 == 0 and listing(os.path.join(root, "from-flac")) == ["loop.aiff"],
          "FLAC out, FLAC in, AIFF out")

    if not options.wine:
        # On a terminal: a progress bar with the current file and the total, then the summary.
        command = [options.program, loop, "-o", os.path.join(root, "progress.wav"), "--tail", "300", "--seed", "1"]
        chunks = []
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(options.program, command)
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            chunks.append(data.decode(errors="replace"))
        _, wait_status = os.waitpid(pid, 0)
        shown = "".join(chunks)
        check(os.waitstatus_to_exitcode(wait_status) == 0 and re.search(r"\[#*-*\] +\d+%  0/1 files  loop.wav \d+%", shown)
              and "1 file rendered, 0 failed" in shown and "rendered /" not in shown,
              "on a terminal a progress bar shows the file and the total, then the summary")

        # Ctrl-C during a long render: status 130, no output, no temporary file.
        folder = os.path.join(root, "interrupted")
        os.makedirs(folder)
        process = subprocess.Popen([options.program, loop, "-o", os.path.join(folder, "long.wav"), "--tail", "3600"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.time() + 20
        while not os.listdir(folder) and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        started = len(os.listdir(folder)) == 1
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
        check(started and process.returncode == 130 and os.listdir(folder) == [] and "interrupted" in stderr,
              f"SIGINT mid-render: status {process.returncode}, folder afterwards {os.listdir(folder)}")
finally:
    shutil.rmtree(root, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
