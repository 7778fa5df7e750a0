#!/usr/bin/python3
"""The ferrowreck package as a pip user and a type checker see it.

  - mypy finds no fault in the package, the stub of the native part agrees with the built module
    (mypy's stubtest), and a user's script is type-checked through it (a knob set to text is an
    error, the effect's output is an array);
  - `pip install .` into a fresh virtual environment builds the native part with the project's
    CMake for that environment's Python, and the installed package imports from anywhere, renders
    what the build tree's module renders, carries its types, and uninstalls;
  - `pip wheel .` makes a wheel holding the module, its stub and py.typed, requiring numpy.

Usage: package_test.py --source <project root> --module-dir <build/python> --pip-build-dir <folder>
(the pip build keeps its CMake tree in --pip-build-dir, so a second run only rebuilds what changed).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import zipfile

results = []


def check(what, passed, figure=""):
    results.append(bool(passed))
    print(f"{'ok' if passed else 'FAILED'}: {what}{(' (' + figure + ')') if figure else ''}", flush=True)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=1200, **kwargs)


def type_checks(source, module_dir, work):
    config = os.path.join(source, "pyproject.toml")
    mypy = run([sys.executable, "-m", "mypy", "--config-file", config, "-p", "ferrowreck"], cwd=module_dir)
    check("mypy finds no fault in the package", mypy.returncode == 0, mypy.stdout.strip().splitlines()[-1:][0]
          if mypy.stdout.strip() else mypy.stderr.strip()[-300:])

    # pybind11's classes have a metaclass of their own, which a stub cannot state.
    allowlist = os.path.join(work, "allowlist.txt")
    with open(allowlist, "w") as f:
        f.write("ferrowreck._ferrowreck.Engine\n")
    stubtest = run([sys.executable, "-m", "mypy.stubtest", "ferrowreck._ferrowreck", "--allowlist", allowlist,
                    "--mypy-config-file", config], cwd=module_dir, env=dict(os.environ, PYTHONPATH=module_dir))
    check("the native part's stub agrees with the built module (stubtest)", stubtest.returncode == 0,
          stubtest.stdout.strip()[-400:])

    script = os.path.join(work, "user.py")
    with open(script, "w") as f:
        f.write(textwrap.dedent("""\
            import numpy as np
            import ferrowreck

            fx = ferrowreck.FerroWreck(wow=3, seed=1)
            out = fx(np.zeros((2, 100), np.float32), 48000)
            reveal_type(out)
            fx.flutter = 2.5
            fx.wow = "3"
            """))
    user = run([sys.executable, "-m", "mypy", "--config-file", config, script], cwd=module_dir,
               env=dict(os.environ, MYPYPATH=module_dir))
    errors = [line for line in user.stdout.splitlines() if ": error:" in line]
    check("a user's script is checked through the package's types: the knob set to text is its one error",
          len(errors) == 1 and "user.py:8:" in errors[0] and 'has type "str"' in errors[0], "; ".join(errors))
    check("the effect's output is typed as an array", "numpy.ndarray" in user.stdout, user.stdout.strip()[:200])


PROBE = textwrap.dedent("""\
    import sys, numpy as np, ferrowreck
    t = np.arange(24000) / 48000
    audio = np.stack([np.sin(2 * np.pi * 220 * t), np.sin(2 * np.pi * 330 * t)]).astype(np.float32) * 0.4
    out = ferrowreck.FerroWreck(wow=6, flutter=3, crush=9, lowpass=5000, seed=11)(audio, 48000)
    np.save(sys.argv[1], out)
    print(ferrowreck.__file__)
    print(ferrowreck.__version__)
    """)


def pip_checks(source, module_dir, pip_build, work):
    venv = os.path.join(work, "venv")
    # Debian's numpy stands in for the one pip would download: the test runs without a network.
    made = run([sys.executable, "-m", "venv", "--system-site-packages", venv])
    check("a fresh virtual environment is made", made.returncode == 0, made.stderr.strip()[-200:])
    python = os.path.join(venv, "bin", "python")
    env = dict(os.environ, FERROWRECK_BUILD_DIR=pip_build)
    env.pop("PYTHONPATH", None)
    install = run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", source], env=env)
    check("pip install . builds and installs the package", install.returncode == 0,
          (install.stdout + install.stderr).strip()[-600:])
    if install.returncode != 0:
        return

    probe = os.path.join(work, "probe.py")
    with open(probe, "w") as f:
        f.write(PROBE)
    ours = run([python, probe, os.path.join(work, "venv-out.npy")], cwd=work, env=env)
    lines = ours.stdout.split()
    check("the installed package imports from another folder, from the environment",
          ours.returncode == 0 and lines and lines[0].startswith(venv), (ours.stdout + ours.stderr).strip()[-300:])
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        version = f.read().split("project(FerroWreck VERSION ", 1)[1].split()[0]
    check(f"its version is the project's ({version})", lines[1:2] == [version], " ".join(lines[1:2]))
    built = run(["/usr/bin/python3", probe, os.path.join(work, "tree-out.npy")], cwd=work,
                env=dict(os.environ, PYTHONPATH=module_dir))
    same = run([sys.executable, "-c", "import numpy as np, sys; "
                "sys.exit(0 if np.array_equal(np.load(sys.argv[1]), np.load(sys.argv[2])) else 1)",
                os.path.join(work, "venv-out.npy"), os.path.join(work, "tree-out.npy")])
    check("it renders what the build tree's module renders, bit for bit", built.returncode == 0 and same.returncode == 0,
          built.stderr.strip()[-200:])
    installed = os.path.dirname(lines[0]) if lines else ""
    check("it carries py.typed and the native part's stub",
          os.path.exists(os.path.join(installed, "py.typed")) and os.path.exists(os.path.join(installed,
                                                                                              "_ferrowreck.pyi")))

    wheels = os.path.join(work, "wheels")
    wheel = run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-index", "--no-deps", "-w", wheels,
                 source], env=env)
    made = [name for name in os.listdir(wheels)] if os.path.isdir(wheels) else []
    check("pip wheel . makes one wheel", wheel.returncode == 0 and len(made) == 1,
          (", ".join(made) or (wheel.stdout + wheel.stderr).strip()[-300:]))
    if len(made) == 1:
        with zipfile.ZipFile(os.path.join(wheels, made[0])) as archive:
            names = archive.namelist()
            metadata = next((archive.read(n).decode() for n in names if n.endswith(".dist-info/METADATA")), "")
        wanted = ["ferrowreck/__init__.py", "ferrowreck/dataset.py", "ferrowreck/py.typed", "ferrowreck/_ferrowreck.pyi"]
        check("the wheel holds the package, the native module, its stub and py.typed",
              all(n in names for n in wanted) and any(n.startswith("ferrowreck/_ferrowreck.") and n.endswith(".so")
                                                      for n in names), ", ".join(names))
        check("the wheel requires numpy", "Requires-Dist: numpy" in metadata)

    removed = run([python, "-m", "pip", "uninstall", "-y", "ferrowreck"])
    gone = run([python, "-c", "import ferrowreck"], cwd=work, env=env)
    check("pip uninstall removes it", removed.returncode == 0 and gone.returncode != 0, removed.stdout.strip()[-200:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--pip-build-dir", required=True)
    args = parser.parse_args()
    source, module_dir = os.path.abspath(args.source), os.path.abspath(args.module_dir)
    with tempfile.TemporaryDirectory(prefix="ferrowreck-package-") as work:
        type_checks(source, module_dir, work)
        pip_checks(source, module_dir, os.path.abspath(args.pip_build_dir), work)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
