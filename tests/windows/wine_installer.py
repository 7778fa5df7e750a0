#!/usr/bin/env python3
"""The Windows installer under wine, in a wine prefix of its own: a silent install puts the app,
the renderer and the uninstaller under Program Files, the VST3 bundle in Common Files\\VST3, the CLAP
in Common Files\\CLAP, a Start-menu shortcut, an Add/Remove Programs entry, and the factory presets (VST3 presets in
ProgramData\VST3 Presets\FerroWreck\FerroWreck, state files in the app's Presets folder); the installed
app passes the smoke run; a silent uninstall takes all of it away again, but not a preset of the
user's own saved beside the factory ones, the app's settings or a state the user saved. The installer
and its uninstaller carry the cassette icon at 16 to 256 pixels, and so does the Start-menu entry.

The zip for users who want no installer holds the same app, renderer, plugin, presets and licences.

Usage: wine_installer.py <FerroWreck-...-setup.exe> <FerroWreck-...-windows-x64.zip> <wine prefix (made afresh)>"""

import getpass
import os
import shutil
import subprocess
import sys
import time
import zipfile

import pefile

setup, archive, prefix = (os.path.abspath(a) for a in sys.argv[1:4])
here = os.path.dirname(os.path.abspath(__file__))
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def wine(*arguments, timeout=300):
    return subprocess.run(["wine", *arguments], env=env, capture_output=True, text=True, timeout=timeout)


drive_c = os.path.join(prefix, "drive_c")
app_folder = os.path.join(drive_c, "Program Files", "FerroWreck")
installed = [
    os.path.join(app_folder, "FerroWreck.exe"),
    os.path.join(app_folder, "ferrowreck-render.exe"),
    os.path.join(app_folder, "LICENCES.txt"),
    os.path.join(app_folder, "Uninstall.exe"),
    os.path.join(drive_c, "Program Files", "Common Files", "VST3", "FerroWreck.vst3", "Contents", "x86_64-win",
                 "FerroWreck.vst3"),
    os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "FerroWreck.lnk"),
    os.path.join(drive_c, "ProgramData", "VST3 Presets", "FerroWreck", "FerroWreck", "Worn Cassette.vstpreset"),
    os.path.join(app_folder, "Presets", "Worn Cassette.state"),
    os.path.join(app_folder, "FerroWreck.ico"),
    os.path.join(drive_c, "Program Files", "Common Files", "CLAP", "FerroWreck.clap"),
]
users_own = os.path.join(os.path.dirname(installed[6]), "My Sound.vstpreset")
uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\FerroWreck"

folder = os.path.basename(archive)[: -len(".zip")]
with zipfile.ZipFile(archive) as z:
    names = set(z.namelist())
for name in ["FerroWreck.exe", "ferrowreck-render.exe", "LICENCES.txt", "FerroWreck.ico", "FerroWreck.vst3/Contents/x86_64-win/FerroWreck.vst3",
             "FerroWreck.clap",
             "Presets/Dictaphone.state", "VST3 Presets/FerroWreck/FerroWreck/Dictaphone.vstpreset"]:
    check(f"{folder}/{name}" in names, f"the zip holds {folder}/{name}")



def icon_sizes(path):
    """The pixel sizes of the first icon group in an exe's resources (0 in a group entry means 256)."""
    pe = pefile.PE(path)
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]:
            data = entry.directory.entries[0].directory.entries[0].data.struct
            group = pe.get_data(data.OffsetToData, data.Size)
            count = int.from_bytes(group[4:6], "little")
            return sorted(group[6 + 14 * i] or 256 for i in range(count))
    return []


wanted_sizes = [16, 24, 32, 48, 64, 128, 256]
check(icon_sizes(setup) == wanted_sizes, f"the installer's icon has {wanted_sizes} pixels (has {icon_sizes(setup)})")

# A fresh prefix. wineboot has failed at once here (exit 1 within a second, once so far in a full
# test run; the same test passed again right after), so it gets two more tries after stopping any server of the
# prefix, and says what wine printed if all three fail.
subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for attempt in range(3):
    shutil.rmtree(prefix, ignore_errors=True)
    boot = subprocess.run(["wineboot", "-i"], env=env, timeout=300, capture_output=True, text=True)
    if boot.returncode == 0:
        break
    print(f"wineboot -i failed (status {boot.returncode}):\n{boot.stdout}{boot.stderr}")
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
else:
    sys.exit("could not make a wine prefix for the installer")

done = wine(setup, "/S")
check(done.returncode == 0, f"silent install exits 0 (got {done.returncode})")
for path in installed:
    check(os.path.isfile(path), "installed: " + os.path.relpath(path, drive_c))

entry = wine("reg", "query", uninstall_key, "/reg:64")
check(entry.returncode == 0 and "DisplayName" in entry.stdout and "QuietUninstallString" in entry.stdout,
      "Add/Remove Programs lists FerroWreck with a quiet uninstall")

render = wine(os.path.join(app_folder, "ferrowreck-render.exe"), "--help")
check(render.returncode == 0 and "Usage: ferrowreck-render" in render.stdout, "the installed renderer runs")
count = len([n for n in os.listdir(os.path.dirname(installed[6])) if n.endswith(".vstpreset")])
check(count == 12, f"twelve factory VST3 presets are installed ({count})")
loaded = wine(os.path.join(app_folder, "ferrowreck-render.exe"), "--quiet", "--state", "C:\\ProgramData\\VST3 Presets\\"
              "FerroWreck\\FerroWreck\\Worn Cassette.vstpreset", "--save-vstpreset", "C:\\ProgramData\\VST3 Presets\\"
              "FerroWreck\\FerroWreck\\My Sound.vstpreset")
check(loaded.returncode == 0 and os.path.isfile(users_own),
      "the installed renderer reads a factory preset and saves a preset of the user's own beside it" +
      ("" if loaded.returncode == 0 else f": {loaded.stderr.strip()}"))

# The installer's wine session has no display; the smoke run starts its own, with one.
subprocess.run(["wineserver", "-k"], env=env)
smoke = subprocess.run([sys.executable, os.path.join(here, "wine_smoke.py"), installed[0], prefix],
                       capture_output=True, text=True, timeout=600)
check(smoke.returncode == 0, "the installed app passes the smoke run" + ("" if smoke.returncode == 0 else
                                                                          "\n" + smoke.stdout + smoke.stderr))

check(icon_sizes(installed[3]) == wanted_sizes, "so has the uninstaller's")
shortcut = open(installed[5], "rb").read()
check("FerroWreck.ico".encode("utf-16-le") in shortcut or b"FerroWreck.ico" in shortcut,
      "the Start-menu entry takes its icon from FerroWreck.ico")

# What the user made: the settings the smoke run's app wrote, and a state saved in Documents.
user = os.path.join(drive_c, "users", getpass.getuser())
settings = os.path.join(user, "AppData", "Roaming", "FerroWreck", "FerroWreck.settings")
saved_state = os.path.join(user, "Documents", "My Sound.state")
os.makedirs(os.path.dirname(saved_state), exist_ok=True)
wine(installed[1], "--quiet", "--preset", "dictaphone", "--save-state", "C:\\users\\" + getpass.getuser()
     + "\\Documents\\My Sound.state")
users_files = {path: open(path, "rb").read() for path in [users_own, settings, saved_state] if os.path.isfile(path)}
check(len(users_files) == 3, f"the user has settings, a saved state and an own preset ({sorted(users_files)})")

# The uninstaller copies itself away and runs from there, so wait for the files to go.
wine(os.path.join(app_folder, "Uninstall.exe"), "/S")
deadline = time.time() + 60
while time.time() < deadline and (any(os.path.exists(p) for p in installed) or os.path.exists(app_folder)):
    time.sleep(0.5)
left = [os.path.relpath(p, drive_c) for p in installed + [app_folder, os.path.dirname(os.path.dirname(
    os.path.dirname(installed[4])))] if os.path.exists(p)]
check(not left, f"silent uninstall leaves none of them (left: {left or 'none'})")
kept = all(os.path.isfile(path) and open(path, "rb").read() == data for path, data in users_files.items())
check(kept, "and keeps the user's own preset, settings and saved state, unchanged")
check(wine("reg", "query", uninstall_key, "/reg:64").returncode != 0, "and the Add/Remove Programs entry is gone")

subprocess.run(["wineserver", "-k"], env=env)
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
