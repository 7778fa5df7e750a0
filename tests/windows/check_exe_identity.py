#!/usr/bin/python3
"""Reads the built FerroWreck.exe's version resource and manifest back and compares them with what
Windows users and installers see: one US-English string table with exactly four entries, file
version 1.0.2.0, product version 0.0.0.0, no icon, and an asInvoker manifest that depends on
Common Controls 6.0.0.0.   Usage: check_exe_identity.py <FerroWreck.exe>"""

import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
passed, failed = 0, 0


def check(condition, what):
    global passed, failed
    print(("ok: " if condition else "FAILED: ") + what)
    passed, failed = passed + bool(condition), failed + (not condition)


def resources_of_type(pe, type_id):
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for language in name.directory.entries:
                    found.append(language.data.struct)
    return found


pe = pefile.PE(sys.argv[1])

check(len(resources_of_type(pe, RT_VERSION)) == 1, "exactly one version resource (ours, not JUCE's as well)")
tables = [table for info in getattr(pe, "FileInfo", [[]])[0] if info.Key == b"StringFileInfo" for table in info.StringTable]
check(len(tables) == 1, f"exactly one string table (found {len(tables)})")
if tables:
    check(tables[0].LangID == b"040904E4", f"the table is block 040904E4 (found {tables[0].LangID})")
    expected = {b"FileDescription": b"FerroWreck", b"FileVersion": b"1.0.2", b"ProductName": b"FerroWreck",
                b"ProductVersion": b"1.0.2"}
    check(dict(tables[0].entries) == expected, f"its entries are exactly {expected} (found {dict(tables[0].entries)})")

fixed = pe.VS_FIXEDFILEINFO[0]
check((fixed.FileVersionMS, fixed.FileVersionLS) == ((1 << 16) | 0, (2 << 16) | 0), "fixed file version 1.0.2.0")
check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0, 0), "fixed product version 0.0.0.0")
check(not resources_of_type(pe, RT_ICON) and not resources_of_type(pe, RT_GROUP_ICON), "no icon")

manifests = resources_of_type(pe, RT_MANIFEST)
check(len(manifests) == 1, f"exactly one manifest (found {len(manifests)})")
if manifests:
    text = pe.get_data(manifests[0].OffsetToData, manifests[0].Size).decode("utf-8", "replace")
    check('level="asInvoker"' in text and 'uiAccess="false"' in text, "the manifest asks for asInvoker without uiAccess")
    check('name="Microsoft.Windows.Common-Controls"' in text and 'version="6.0.0.0"' in text,
          "the manifest depends on Common Controls 6.0.0.0")

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
