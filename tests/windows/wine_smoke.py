#!/usr/bin/env python3
"""Smoke run of the Windows FerroWreck.exe under wine and Xvfb: its window titled "FerroWreck"
appears, it exits cleanly when its close button is pressed, and its settings file lands in the wine
user's roaming application-data folder, in a folder named "FerroWreck".

Usage: wine_smoke.py <FerroWreck.exe> <wine prefix folder (created on first use, then reused)>"""

import getpass
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from standalone_e2e import Failure, Machine, expect, read_settings, wait_for  # noqa: E402


def main():
    exe, prefix = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    workdir = tempfile.mkdtemp(prefix="ferrowreck-wine-")
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    # A null ALSA device gives wine a sound device that opens, with no sound card on the machine.
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")

    machine = Machine(workdir, audio=False)
    env = dict(machine.env, HOME=home, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    passed, failed = 0, 0
    try:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, timeout=300, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        settings = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "FerroWreck",
                                "FerroWreck.settings")
        if os.path.exists(settings):
            os.remove(settings)

        app = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        machine.processes.append(app)

        def window():
            expect(app.poll() is None, f"the exe exited with {app.returncode}")
            found = machine.xdotool("search", "--onlyvisible", "--name", "^FerroWreck$").split()
            return found[0] if found else None

        try:
            wid = wait_for(window, 120, 'a window titled "FerroWreck"')
            print('ok: the window titled "FerroWreck" appears')
            passed += 1
            width = int(dict(line.split("=") for line in machine.xdotool("getwindowgeometry", "--shell", wid)
                             .splitlines() if "=" in line)["WIDTH"])
            machine.xdotool("mousemove", "--window", wid, str(width - 15), "13", "click", "1")
            code = app.wait(60)
            expect(code == 0, f"the exe exited with {code}")
            print("ok: the exe exits cleanly when its close button is pressed")
            passed += 1
            expect(os.path.exists(settings), f"no settings file at {settings}")
            expect({"filterState", "windowX", "windowY"} <= read_settings(settings).keys(), "settings keys missing")
            print("ok: the settings file is in AppData\\Roaming\\FerroWreck")
            passed += 1
        except (Failure, subprocess.TimeoutExpired) as error:
            print(f"FAILED: {error}")
            failed += 1
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        machine.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
