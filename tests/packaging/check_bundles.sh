#!/usr/bin/env bash
# Checks the built plugin bundles the way hosts see them:
#   LV2: lilv finds the bundle by its URI, and its description declares the six parameters;
#   VST3: the bundle holds a Linux module exporting the VST3 factory.
#   both: stereo in / stereo out as they open (and the VST3 takes mono too).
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

# lv2info does not print patch:writable parameters, so read the RDF itself.
ttl="${artefacts}/LV2/FerroWreck.lv2/dsp.ttl"
triples=$(serdi -i turtle -o ntriples "$ttl" "file://${ttl}")
writable=$(grep -c '<http://lv2plug.in/ns/ext/patch#writable>' <<<"$triples" || true)
desc="the plugin declares six writable parameters (found ${writable})"
check test "$writable" -eq 6
for name in "WowFX" "FlutterFX" "CrusherFX 2^(16-displayvalue)" "RateCrush (DownSampl Freq)" "DryWetCrush" "Low Pass filter"; do
  desc="parameter \"${name}\" is described"
  check grep -qF "<http://www.w3.org/2000/01/rdf-schema#label> \"${name}\"" <<<"$triples"
done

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

echo "${passes} passed, ${failures} failed"
[ "$failures" -eq 0 ]
