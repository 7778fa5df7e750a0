// Writes the LV2 bundle's description (manifest.ttl, FerroWreck.ttl and the factory presets in
// presets.ttl) from the parameter and preset tables and the port layout, so the description can
// never disagree with the plugin binary beside it.
// Usage: FerroWreckLv2Turtle <bundle folder> <binary file name>

#include "formats/lv2/Lv2Ports.h"
#include "presets/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
// The shortest text that reads back as the same float, always a Turtle decimal or double.
std::string number (float value)
{
    char text[32] {};
    const auto end = std::to_chars (text, text + sizeof (text) - 1, value).ptr;
    std::string s (text, end);

    if (s.find_first_of (".e") == std::string::npos)
        s += ".0";

    return s;
}

// Audacity keeps a port's value as text with 8 significant digits and refuses a saved or scripted
// value that this text, read back as a double, puts outside the port's range (read as a float).
// RATECRUSH's minimum 0.0075 is the float 0.00749999983, whose 8-digit text 0.0074999998 lies below
// it: Audacity's own saved settings at the minimum would not load. Moving the bound inward
// (0.0075000003) mended that but refused the documented 0.0075 itself. So a bound moves outward, to
// the nearest float that keeps both its own 8-digit text and the bound's inside (0.0074999994
// here): Audacity then takes its saved values, the documented ends and its slider's ends, and the
// parameter clamps anything beyond its range back to it. Short decimal bounds stay as they are.
double eightDigits (float value)
{
    char text[32] {};
    std::snprintf (text, sizeof (text), "%.8g", (double) value);
    return std::strtod (text, nullptr);
}

float boundAudacityKeeps (float bound, bool isMinimum)
{
    const auto inside = [isMinimum] (double text, float limit)
    { return isMinimum ? text >= (double) limit : text <= (double) limit; };
    float value = bound;

    while (! (inside (eightDigits (value), value) && inside (eightDigits (bound), value)))
        value = std::nextafter (value, isMinimum ? -HUGE_VALF : HUGE_VALF);

    return value;
}

std::string quoted (const std::string& text)
{
    std::string out = "\"";

    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }

    return out + "\"";
}

const char* unitUri (const std::string& unit)
{
    if (unit == "ms")
        return "units:ms";
    if (unit == "Hz")
        return "units:hz";
    return nullptr;
}

std::string presetUri (const FactoryPreset& preset)
{
    return std::string (Lv2Ports::pluginUri) + "/presets/" + presetSlug (preset).toStdString();
}

std::string manifest (const std::string& binary)
{
    std::ostringstream t;
    t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n"
      << "<" << Lv2Ports::pluginUri
      << ">\n"
         "    a lv2:Plugin ;\n"
         "    lv2:binary <"
      << binary
      << "> ;\n"
         "    rdfs:seeAlso <FerroWreck.ttl> .\n\n"
      << "<" << Lv2Ports::uiUri
      << ">\n"
         "    a ui:X11UI ;\n"
         "    ui:binary <"
      << binary
      << "> ;\n"
         "    rdfs:seeAlso <FerroWreck.ttl> .\n";

    for (const auto& preset : factoryPresets)
        t << "\n<" << presetUri (preset) << ">\n"
          << "    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << Lv2Ports::pluginUri << "> ;\n"
          << "    rdfs:seeAlso <presets.ttl> .\n";
    return t.str();
}

// Each factory preset as port values, which every LV2 host applies.
std::string presets (FerroWreckAudioProcessor& processor)
{
    std::ostringstream t;
    t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    for (const auto& preset : factoryPresets)
    {
        t << "\n<" << presetUri (preset) << ">\n"
          << "    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << Lv2Ports::pluginUri << "> ;\n"
          << "    rdfs:label " << quoted (preset.name) << " ;\n"
          << "    rdfs:comment " << quoted (preset.description) << " ;\n"
          << "    lv2:port";

        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
        {
            const auto& definition = Lv2Ports::definitionOf (Lv2Ports::firstControl + i);
            const auto& range = processor.apvts.getParameter (definition.id)->getNormalisableRange();
            // Within the bounds the ports declare (see boundAudacityKeeps).
            const float value = juce::jlimit (boundAudacityKeeps (range.start, true),
                                              boundAudacityKeeps (range.end, false), preset.values[i]);
            t << (i == 0 ? " [\n" : ", [\n") << "        lv2:symbol \"" << Lv2Ports::symbolOf (definition) << "\" ;\n"
              << "        pset:value " << number (value) << "\n"
              << "    ]";
        }
        t << " .\n";
    }
    return t.str();
}

std::string description (FerroWreckAudioProcessor& processor, const std::string& binary)
{
    std::ostringstream t;
    t << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
         "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
         "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
         "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

    const auto version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", {});

    // Name, description, maker and homepage as the build sets them for every format. The plugin is
    // also a doap:Project, which its doap properties (maintainer, licence) describe.
    t << "<" << Lv2Ports::pluginUri
      << ">\n"
         "    a lv2:Plugin, lv2:DistortionPlugin, doap:Project ;\n"
         "    doap:name "
      << quoted (JucePlugin_Name)
      << " ;\n"
         "    rdfs:comment "
      << quoted (JucePlugin_Desc)
      << " ;\n"
         "    doap:license <https://www.gnu.org/licenses/gpl-3.0.html> ;\n"
         "    doap:maintainer [ foaf:name "
      << quoted (JucePlugin_Manufacturer) << " ; foaf:homepage <" << JucePlugin_ManufacturerWebsite
      << "> ] ;\n"
         "    lv2:minorVersion "
      << version[1].getIntValue()
      << " ;\n"
         "    lv2:microVersion "
      << version[2].getIntValue()
      << " ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options, bufsz:boundedBlockLength ;\n"
         "    lv2:extensionData state:interface ;\n"
         "    ui:ui <"
      << Lv2Ports::uiUri
      << "> ;\n"
         "    pg:mainInput <"
      << Lv2Ports::inputGroupUri
      << "> ;\n"
         "    pg:mainOutput <"
      << Lv2Ports::outputGroupUri
      << "> ;\n"
         "    lv2:port";

    uint32_t index = 0;
    const char* separator = " ";

    for (; index < Lv2Ports::firstControl; ++index, separator = ", ")
    {
        const bool input = index < Lv2Ports::outLeft;
        t << separator << "[\n"
          << "        a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
          << "        lv2:index " << index << " ;\n"
          << "        lv2:symbol \"" << Lv2Ports::audioSymbols[index] << "\" ;\n"
          << "        lv2:name \"" << Lv2Ports::audioNames[index] << "\" ;\n"
          << "        pg:group <" << (input ? Lv2Ports::inputGroupUri : Lv2Ports::outputGroupUri) << "> ;\n"
          << "        lv2:designation " << (index % 2 == 0 ? "pg:left" : "pg:right") << "\n"
          << "    ]";
    }

    for (; index < Lv2Ports::latency; ++index)
    {
        const auto& definition = Lv2Ports::definitionOf (index);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (definition.id));
        const auto& range = parameter->getNormalisableRange();
        const float minimum = boundAudacityKeeps (range.start, true);
        const float maximum = boundAudacityKeeps (range.end, false);
        const float defaultValue = juce::jlimit (
            minimum, maximum,
            parameter->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue()));

        t << ", [\n"
          << "        a lv2:ControlPort, lv2:InputPort ;\n"
          << "        lv2:index " << index << " ;\n"
          << "        lv2:symbol \"" << Lv2Ports::symbolOf (definition) << "\" ;\n"
          << "        lv2:name " << quoted (parameter->getName (1024).toStdString()) << " ;\n"
          << "        lv2:default " << number (defaultValue) << " ;\n"
          << "        lv2:minimum " << number (minimum) << " ;\n"
          << "        lv2:maximum " << number (maximum);

        if (const auto* unit = unitUri (definition.unit))
            t << " ;\n        units:unit " << unit;

        // A knob skewed towards its low end over a range that starts above 0 (the cut-off) gets a
        // logarithmic slider in generic host windows, the nearest LV2 has to the knob's skew.
        if (definition.skew < 1.0f && definition.minimum > 0.0f)
            t << " ;\n        lv2:portProperty pprops:logarithmic";

        t << "\n    ]";
    }

    t << ", [\n"
         "        a lv2:ControlPort, lv2:OutputPort ;\n"
         "        lv2:index "
      << Lv2Ports::latency
      << " ;\n"
         "        lv2:symbol \"latency\" ;\n"
         "        lv2:name \"Latency\" ;\n"
         "        lv2:designation lv2:latency ;\n"
         "        lv2:portProperty lv2:reportsLatency, lv2:integer, pprops:notOnGUI ;\n"
         "        lv2:minimum 0 ;\n"
         "        lv2:maximum 0 ;\n"
         "        units:unit units:frame\n"
         "    ] .\n\n";

    t << "<" << Lv2Ports::inputGroupUri
      << ">\n"
         "    a pg:StereoGroup, pg:InputGroup ;\n"
         "    lv2:symbol \"stereo_in\" ;\n"
         "    rdfs:label \"Stereo In\" .\n\n"
      << "<" << Lv2Ports::outputGroupUri
      << ">\n"
         "    a pg:StereoGroup, pg:OutputGroup ;\n"
         "    lv2:symbol \"stereo_out\" ;\n"
         "    rdfs:label \"Stereo Out\" ;\n"
         "    pg:source <"
      << Lv2Ports::inputGroupUri << "> .\n\n";

    t << "<" << Lv2Ports::uiUri
      << ">\n"
         "    a ui:X11UI ;\n"
         "    ui:binary <"
      << binary
      << "> ;\n"
         "    lv2:requiredFeature ui:idleInterface, ui:parent ;\n"
         "    lv2:optionalFeature ui:resize, ui:noUserResize ;\n"
         "    lv2:extensionData ui:idleInterface .\n";

    return t.str();
}

bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();

    if (! out)
    {
        std::cerr << "FerroWreckLv2Turtle: could not write " << path << '\n';
        return false;
    }

    return true;
}
}  // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: FerroWreckLv2Turtle <bundle folder> <binary file name>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    FerroWreckAudioProcessor processor;
    const std::string bundle = argv[1], binary = argv[2];

    return writeFile (bundle + "/manifest.ttl", manifest (binary))
                   && writeFile (bundle + "/FerroWreck.ttl", description (processor, binary))
                   && writeFile (bundle + "/presets.ttl", presets (processor))
               ? 0
               : 1;
}
