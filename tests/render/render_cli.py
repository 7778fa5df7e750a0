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


def start_long_render(folder):
    """An hour's render into a new folder, once its temporary file is there."""
    os.makedirs(folder)
    process = subprocess.Popen([options.program, os.path.join(root, "in", "loop.wav"), "-o", os.path.join(folder, "long.wav"),
                                "--tail", "3600"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 20
    while not os.listdir(folder) and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    return process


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
    if not options.wine:
        bad.append((2, "\"/dev/zero\": is a device, not a file", ["/in/loop.wav", "-o", "/out/x.wav", "--state", "/dev/zero"]))
    if not options.wine:
        # Paths that name an input another way, files that are not files, a folder to replace.
        os.symlink(inputs, os.path.join(root, "in-link"))
        os.mkfifo(os.path.join(inputs, "pipe"))
        os.makedirs(os.path.join(root, "out", "folder.wav"))
        bad += [
            (1, "is an input; it will not be written over", ["/in/loop.wav", "-o", "/in-link/loop.wav", "--overwrite"]),
            (1, "is an input; it will not be written over", ["/in/loop.wav", "--out-dir", "/in-link", "--overwrite"]),
            (1, "is a folder; only files are replaced", ["/in/loop.wav", "-o", "/out/folder.wav", "--overwrite"]),
            (1, "is a pipe, not a file", ["/in/pipe", "-o", "/out/x.wav"]),
            (2, "is a pipe, not a file", ["/in/loop.wav", "-o", "/out/x.wav", "--state", "/in/pipe"]),
        ]
    if not options.wine and os.geteuid() != 0:
        locked = os.path.join(root, "locked")
        os.makedirs(locked)
        os.chmod(locked, 0o555)
        bad.append((1, "cannot write into", ["/in/loop.wav", "-o", "/locked/x.wav"]))
    before = listing(root)
    loop_bytes = read_bytes(loop)
    for status, message, arguments in bad:
        code, stdout, stderr = run(*[a if a.startswith("/dev/") else root + a if a.startswith("/") else a
                                     for a in arguments])
        check(code == status and message in stderr and listing(root) == before
              and read_bytes(loop) == loop_bytes,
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

        # A name that is not UTF-8 (Linux names are bytes) is refused by name, never turned into
        # other bytes (C0 AF is an overlong "/").
        odd = os.path.join(os.fsencode(inputs), b"x\xc0\xafy.wav")
        shutil.copy(loop, odd)
        done = subprocess.run([options.program, odd, "-o", os.path.join(root, "odd-out.wav")], capture_output=True,
                              timeout=60)
        check(done.returncode == 2 and b'"' + odd.replace(b"\xc0\xaf", b"\\xC0\\xAF") + b'": not UTF-8' in done.stderr
              and not os.path.exists(os.path.join(root, "odd-out.wav")),
              f"a name that is not UTF-8: status {done.returncode}, says {done.stderr.strip()!r}")
        os.remove(odd)

        # A full disk and a read-only one give the system's reason (where this machine lets a
        # small file system be mounted: as root).
        tiny = os.path.join(root, "tiny")
        os.makedirs(tiny)
        if os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", tiny],
                                                capture_output=True).returncode == 0:
            try:
                code, _, stderr = run(loop, "-o", os.path.join(tiny, "big.wav"), "--tail", "10")
                check(code == 1 and "big.wav\": cannot be written (No space left on device)" in stderr
                      and os.listdir(tiny) == [], f"a full disk: status {code}, says {stderr.strip()!r}, leaves {os.listdir(tiny)}")
                subprocess.run(["mount", "-o", "remount,ro", tiny], check=True)
                code, _, stderr = run(loop, "--out-dir", os.path.join(tiny, "sub"))
                check(code == 1 and "cannot be made into a folder (Read-only file system)" in stderr,
                      f"--out-dir on a read-only disk: status {code}, says {stderr.strip()!r}")
            finally:
                subprocess.run(["umount", tiny])

        # Ctrl-C, kill and a closed terminal during a long render: status 128 + the signal, no
        # output, no temporary file.
        for name in ("SIGINT", "SIGTERM", "SIGHUP"):
            folder = os.path.join(root, "ended-by-" + name)
            process = start_long_render(folder)
            started = len(os.listdir(folder)) == 1
            process.send_signal(getattr(signal, name))
            _, stderr = process.communicate(timeout=60)
            check(started and process.returncode == 128 + getattr(signal, name) and os.listdir(folder) == []
                  and "interrupted" in stderr,
                  f"{name} mid-render: status {process.returncode}, folder afterwards {os.listdir(folder)}")

        # A closed pipe (| head -1): the files finished before it stay, no temporary file is left.
        folder = os.path.join(root, "piped")
        shell = subprocess.run(f"'{options.program}' '{loop}' '{loop}' --out-dir '{folder}' --overwrite --tail 60 | head -1",
                               shell=True, capture_output=True, text=True, timeout=120)
        left = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        check(all(not n.startswith(".") for n in left), f"| head -1: the folder afterwards holds {left}")

        # A killed render leaves its temporary file; the next render into that folder removes it.
        folder = os.path.join(root, "killed")
        process = start_long_render(folder)
        process.kill()
        process.communicate()
        left_by_kill = os.listdir(folder)
        code, _, _ = run(loop, "-o", os.path.join(folder, "short.wav"), "--seed", "1")
        check(len(left_by_kill) == 1 and code == 0 and os.listdir(folder) == ["short.wav"],
              f"after a SIGKILL the folder held {left_by_kill}; after the next render {os.listdir(folder)}")

        # Two renders of one new file at once: never both reported as written.
        both = 0
        target = os.path.join(root, "race.wav")
        for _ in range(20):
            if os.path.exists(target):
                os.remove(target)
            pair = [subprocess.Popen([options.program, loop, "-o", target, "--seed", str(seed), "--quiet"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for seed in (1, 2)]
            codes = [p.wait(60) for p in pair]
            for p in pair:
                p.stderr.close()
            both += codes == [0, 0]
        check(both == 0, f"two renders of one new file both exited 0 in {both} of 20 tries")
finally:
    shutil.rmtree(root, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
