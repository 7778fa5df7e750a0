#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run FerroWreck, or to test it too.
#   scripts/install-deps.sh --app   what building the app, the plugins, the renderer and the Python
#                                   module and making the packages needs, and JACK to play through
#   scripts/install-deps.sh         that, and the test bench: the hosts, sound servers, sanitizers,
#                                   the Windows cross-build and wine
# Does nothing when everything is already there. Installing needs root: run as a user, it asks
# for it through sudo.
set -euo pipefail

mode=tests
case "${1:-}" in
  --app) mode=app ;;
  "") ;;
  *) echo "usage: $0 [--app]" >&2; exit 2 ;;
esac

app_packages=(
  # build
  cmake g++ pkg-config ccache juce-modules-source libjack-jackd2-dev libasound2-dev
  libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libpng-dev libjpeg-dev zlib1g-dev libflac-dev libvorbis-dev libogg-dev
  # free typefaces the editor embeds as stand-ins for Impact and Ink Free
  fonts-bebas-neue fonts-comic-neue
  # our LV2 entry points, and the CLAP headers (Debian ships them in DPF's sources)
  lv2-dev dpf-source
  # the Python module (its binding and Debian's python3 headers; numpy at run time)
  python3 pybind11-dev python3-dev python3-numpy
  # the packages: the Debian package's tools and its manual pages
  dpkg-dev help2man
  # a JACK server to play through, and ALSA's plugins (its "jack" and "pulse" PCMs), as most
  # desktops have them
  jackd2 libasound2-plugins
)

test_packages=(
  # tests and benchmark, and the formatter the house style is checked with; lilv and Calf's
  # plugins for the benchmark against the peer LV2 chain
  libgtest-dev libbenchmark-dev clang-format-14 git liblilv-dev calf-plugins
  # headless runs of the real app and the plugin bundles
  xvfb xauth xdotool x11-utils imagemagick lilv-utils serdi
  # a real window manager, to close the app as a desktop does
  openbox wmctrl
  # PipeWire with its JACK library, run as a private session by the tests (none of these packages
  # changes ALSA's system-wide default, as pipewire-alsa and pulseaudio would)
  pipewire pipewire-bin wireplumber pipewire-jack dbus
  # PulseAudio's clients, and what its daemon (unpacked below, not installed) needs beyond them
  pulseaudio-utils libtdb1 libwrap0
  # sordi's sord_validate (which lv2_validate runs), and the hosts that test both plugin formats
  sordi jalv ardour gdb
  # Audacity hosts the LV2 (driven through its scripting module); Qtractor the CLAP
  audacity qtractor
  # GStreamer's lv2 element hosts it too (driven from Debian's python3 through its GObject bindings)
  gstreamer1.0-plugins-bad gstreamer1.0-tools gir1.2-gstreamer-1.0 python3-gi
  # and ecasound, from its command line
  ecasound
  # soundfile for the preset report and the module's tests, Dask for whole datasets, and torch for
  # the tests of tensors in and out
  python3-soundfile python3-distributed python3-torch
  # pip installs of the module into a virtual environment, and mypy over it
  python3-venv python3-pip python3-setuptools python3-wheel mypy
  # the Windows x64 cross-build and its runs under wine
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools mingw-w64-x86-64-dev libz-mingw-w64-dev
  googletest dpkg-dev wine wine64 python3-pefile
  # packages: the Windows installer; the Debian package's checks and its manual pages
  nsis lintian appstream desktop-file-utils help2man man-db
  # clang 19: libFuzzer, RealtimeSanitizer and the AddressSanitizer build
  clang-19 libclang-rt-19-dev
)

# Packages the desktop tests run from an unpacked copy: installed, pipewire-alsa and pulseaudio
# would turn ALSA's default PCM to their server for every program on the machine (and conflict).
unpacked_root=/opt/ferrowreck-tests/desktop-audio
unpacked=(pipewire-alsa pulseaudio)

packages=("${app_packages[@]}")
[ "$mode" = app ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
to_unpack=()
if [ "$mode" = tests ]; then
  for p in "${unpacked[@]}"; do
    [ -d "$unpacked_root/$p/usr" ] || to_unpack+=("$p")
  done
fi

if [ ${#missing[@]} -eq 0 ] && [ ${#to_unpack[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing: ${missing[*]} ${to_unpack[*]}" >&2
  if command -v sudo >/dev/null; then
    echo "Installing them needs root: asking sudo." >&2
    exec sudo "$0" "$@"
  fi
  echo "Run this script as root (su -c '$0 $*') to install them." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ${#to_unpack[@]} -ne 0 ]; then
  echo "Unpacking (not installing): ${to_unpack[*]} into $unpacked_root"
  download=$(mktemp -d)
  chown _apt "$download" 2>/dev/null || true  # apt downloads as its own user
  (cd "$download" && apt-get download -q "${to_unpack[@]}")
  for p in "${to_unpack[@]}"; do
    rm -rf "$unpacked_root/$p.partial"
    mkdir -p "$unpacked_root/$p.partial"
    dpkg-deb -x "$download"/"$p"_*.deb "$unpacked_root/$p.partial"
    rm -rf "$unpacked_root/$p"
    mv "$unpacked_root/$p.partial" "$unpacked_root/$p"
  done
  rm -rf "$download"
fi
