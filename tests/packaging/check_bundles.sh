#!/usr/bin/env bash
# Checks the built plugin bundles the way hosts see them:
#   LV2: lilv finds the bundle by its URI, and it has a control port per knob, a latency port and a UI;
#   VST3: the bundle holds a Linux module exporting the VST3 factory.
#   both: stereo in / stereo out as they open (and the VST3 takes mono too).
#   all three libraries: their entry points exported and nothing else, no audio-file codec needed.
# Usage: check_bundles.sh <artefacts folder> <LV2 URI> <Vst3Probe>
set -euo pipefail
artefacts=$(cd "$1" && pwd)
uri=$2
probe=$3
passes=0
failures=0
check() { if "$@"; then echo "ok: ${desc}"; passes=$((passes + 1)); else echo "FAILED: ${desc}"; failures=$((failures + 1)); fi; }

desc="lv2ls lists ${uri}"
check bash -c "LV2_PATH='${artefacts}/LV2' lv2ls | grep -qx '${uri}'"

desc="lv2info reads the bundle"
check bash -c "LV2_PATH='${artefacts}/LV2' lv2info '${uri}' | grep -q 'Name: *FerroWreck'"

# Hosts reach the knobs through the control ports: one per parameter, by symbol, in the knob's units.
info=$(LV2_PATH="${artefacts}/LV2" lv2info "${uri}")
# One line per control port: symbol|name|minimum|maximum|default.
controls=$(awk -F': *' '/^\tPort /{sym=""} /^\t\tSymbol:/{sym=$2} /^\t\tName:/{name=$2} /^\t\tMinimum:/{min=$2}
                        /^\t\tMaximum:/{max=$2} /^\t\tDefault:/{print sym "|" name "|" min "|" max "|" $2}' <<<"$info")
for port in "wow|WowFX|0.000000|30.000000|0.000000" "flutter|FlutterFX|0.000000|10.000000|0.000000" \
            "bitcrusher|CrusherFX 2^(16-displayvalue)|1.000000|14.000000|1.000000" \
            "ratecrush|RateCrush (DownSampl Freq)|0.007500|1.000000|0.007500" \
            "drywetcrush|DryWetCrush|0.000000|1.000000|0.500000" "lowpass|Low Pass filter|30.000000|22000.000000|22000.000000"; do
  desc="control port ${port}"
  check grep -qxF "$port" <<<"$controls"
done
desc="the LV2 reports its latency on a port"
check grep -q "Has latency: *yes" <<<"$info"
desc="the LV2 offers our editor as an X11 UI"
check grep -q "X11UI" <<<"$info"

ttl="${artefacts}/LV2/FerroWreck.lv2/FerroWreck.ttl"
triples=$(serdi -i turtle -o ntriples "$ttl" "file://${ttl}")

module="${artefacts}/VST3/FerroWreck.vst3/Contents/x86_64-linux/FerroWreck.so"
desc="the VST3 bundle exports GetPluginFactory"
check bash -c "nm -D --defined-only '${module}' | grep -qw GetPluginFactory"

audio_ports=$(grep -c '<http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#AudioPort>' <<<"$triples" || true)
desc="the LV2 has two audio inputs and two audio outputs (found ${audio_ports} audio ports)"
check test "$audio_ports" -eq 4

buses=$("$probe" "${artefacts}/VST3/FerroWreck.vst3" || true)
desc="the VST3 opens with a stereo main input and output"
check bash -c "grep -q 'audio input bus 0: 2 channels (main)' <<<'$buses' && grep -q 'audio output bus 0: 2 channels (main)' <<<'$buses'"
desc="the VST3 takes stereo and mono, not mixed"
check bash -c "grep -q 'accepts 2 in / 2 out: yes' <<<'$buses' && grep -q 'accepts 1 in / 1 out: yes' <<<'$buses' \
               && grep -q 'accepts 1 in / 2 out: no' <<<'$buses'"

desc="every program the VST3 lists has a name (a host shows them in its program menu)"
check bash -c "grep -q '      program 0: \"Defaults\"' <<<'$buses' && ! grep -q '(no name)' <<<'$buses'"

# The plugin libraries export their entry points only and need no audio-file codec: what a host's
# loader has to bind and map for them, kept small.
for entry in "VST3/FerroWreck.vst3/Contents/x86_64-linux/FerroWreck.so|GetPluginFactory ModuleEntry ModuleExit" \
             "LV2/FerroWreck.lv2/FerroWreck.so|lv2_descriptor lv2ui_descriptor" "CLAP/FerroWreck.clap|clap_entry"; do
  library="${artefacts}/${entry%%|*}"
  wanted=$(tr ' ' '\n' <<<"${entry#*|}" | sort)
  exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBW]$/ {print $3}' | sort)
  desc="$(basename "$(dirname "${entry%%|*}")")/$(basename "${entry%%|*}") exports only $(tr '\n' ' ' <<<"$wanted")(it exports: $(tr '\n' ' ' <<<"$exported"))"
  check test "$exported" = "$wanted"
  desc="${entry%%|*} needs no audio-file codec"
  check bash -c "! readelf -d '$library' | grep -E 'NEEDED.*(FLAC|vorbis|ogg)'"
done

echo "${passes} passed, ${failures} failed"
[ "$failures" -eq 0 ]
