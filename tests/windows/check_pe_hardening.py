#!/usr/bin/python3
"""Checks the hardening of the built Windows binaries: ASLR with high entropy and DEP asked of the
loader, stack canaries linked in (libssp's failure message is in the file), and no DLL beyond
Windows' own (libssp and the GCC runtimes are linked statically).   Usage: check_pe_hardening.py FILE..."""

import sys

import pefile

# What a Windows install has; anything else would have to be shipped beside the binary.
SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "version.dll", "wininet.dll",
               "winmm.dll", "ws2_32.dll", "wsock32.dll"}
WANTED = {"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE": "ASLR", "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA": "high-entropy ASLR",
          "IMAGE_DLLCHARACTERISTICS_NX_COMPAT": "DEP"}
failed = 0

for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    missing = [what for name, what in WANTED.items() if not flags & pefile.DLL_CHARACTERISTICS[name]]
    extra = sorted({entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT} - SYSTEM_DLLS)
    with open(path, "rb") as f:
        canaries = b"stack smashing detected" in f.read()
    for ok, what in [(not missing, f"ASLR (high entropy) and DEP (missing: {missing or 'none'})"),
                     (canaries, "stack canaries linked in (libssp, statically)"),
                     (not extra, f"no DLL beyond Windows' own (extra: {extra or 'none'})")]:
        print(("ok: " if ok else "FAILED: ") + f"{path.rsplit('/', 1)[-1]}: {what}")
        failed += not ok

print("all passed" if not failed else f"{failed} failed")
sys.exit(1 if failed else 0)
