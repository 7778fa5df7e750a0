#!/usr/bin/env bash
# Checks the built plugin bundles the way hosts see them:
#   LV2: lilv finds the bundle by its URI, and its description declares the six parameters;
#   VST3: the bundle holds a Linux module exporting the VST3 factory.
# Usage: check_bundles.sh <artefacts folder> <LV2 URI>
set -euo pipefail
artefacts=$(cd "$1" && pwd)
uri=$2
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

echo "${passes} passed, ${failures} failed"
[ "$failures" -eq 0 ]
