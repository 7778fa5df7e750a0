#!/usr/bin/env python3
"""Makes the Debian changelog (gzipped, as Debian ships it) and the AppStream release list from
CHANGELOG.md, so users read the same words in all three.

CHANGELOG.md: each "## VERSION (YYYY-MM-DD)" starts a release; its "- " items, with their indented
continuation lines, are what changed; other lines are prose for readers of the file only.

Usage: changelog.py CHANGELOG.md --version V --maintainer "Name <mail>"
                    --debian OUT.gz --metainfo-in TEMPLATE --metainfo OUT"""

import argparse
import email.utils
import gzip
import html
import re
import sys
from datetime import datetime, timezone

parser = argparse.ArgumentParser()
parser.add_argument("changelog")
parser.add_argument("--version", required=True, help="the version being built: the newest release must be it")
parser.add_argument("--maintainer", required=True)
parser.add_argument("--debian", required=True)
parser.add_argument("--metainfo-in", required=True)
parser.add_argument("--metainfo", required=True)
options = parser.parse_args()


def fail(message):
    sys.exit(f"{options.changelog}: {message}")


releases = []  # (version, date, [item text, ...])
with open(options.changelog, encoding="utf-8") as f:
    for number, line in enumerate(f.read().splitlines(), 1):
        heading = re.fullmatch(r"## (\S+) \((\d{4}-\d{2}-\d{2})\)", line)
        if line.startswith("## ") and not heading:
            fail(f"line {number}: a release heading reads \"## VERSION (YYYY-MM-DD)\", not {line!r}")
        if heading:
            releases.append((heading[1], datetime.strptime(heading[2], "%Y-%m-%d").replace(tzinfo=timezone.utc), []))
            continue
        if not releases or not line.strip():
            continue
        if len(line) > 76:
            fail(f"line {number} is {len(line)} characters long; the Debian changelog takes 76 at most")
        items = releases[-1][2]
        if line.startswith("- "):
            items.append([line[2:]])
        elif line.startswith("  ") and items:
            items[-1].append(line.strip())

if not releases:
    fail("no release in it")
if releases[0][0] != options.version:
    fail(f"the newest release is {releases[0][0]}, but this build is {options.version}: add a section for it")
for version, _, items in releases:
    if not items:
        fail(f"release {version} lists no changes")

# Debian's format: newest first, each item a "  * " bullet with its lines kept as written.
debian = []
for version, date, items in releases:
    debian.append(f"ferrowreck ({version}) unstable; urgency=medium\n")
    for item in items:
        debian.append("  * " + "\n    ".join(item))
    debian.append(f"\n -- {options.maintainer}  {email.utils.format_datetime(date)}\n")
with open(options.debian, "wb") as f:
    # No file name or time in the gzip header, so the same changelog gives the same bytes.
    with gzip.GzipFile(fileobj=f, mode="wb", compresslevel=9, mtime=0, filename="") as out:
        out.write(("\n".join(debian)).encode("utf-8"))

xml = []
for version, date, items in releases:
    xml.append(f'    <release version="{version}" date="{date:%Y-%m-%d}">\n      <description>\n        <ul>')
    xml += [f"          <li>{html.escape(' '.join(item), quote=False)}</li>" for item in items]
    xml.append("        </ul>\n      </description>\n    </release>")
with open(options.metainfo_in, encoding="utf-8") as f:
    template = f.read()
if "@RELEASES@" not in template:
    fail(f"{options.metainfo_in} has no @RELEASES@")
with open(options.metainfo, "w", encoding="utf-8") as f:
    f.write(template.replace("@RELEASES@", "\n".join(xml)))
