#pragma once

#include "processor/ParameterLayout.h"

#include <cstdint>
#include <iterator>
#include <string>

// The LV2 plugin's ports, in index order: stereo audio in and out, one input control port per
// parameter (in the parameter table's order and units), then the latency report. The plugin, its
// UI and the turtle writer all take indices and symbols from here.
namespace Lv2Ports
{
// The build passes the published URI (hosts store it in their sessions).
inline constexpr const char* pluginUri = FERROWRECK_LV2_URI;

// The UI and state keys keep the names the earlier LV2 build used, so saved sessions still load.
inline const std::string uiUri = std::string (pluginUri) + ":UI";
inline const std::string stateKeyUri = std::string (pluginUri) + ":StateString";

// The audio ports form one stereo input group and one stereo output group: hosts that build one
// stream per group (GStreamer's lv2 element) take the plugin only in this form.
inline const std::string inputGroupUri = std::string (pluginUri) + "#stereo_in";
inline const std::string outputGroupUri = std::string (pluginUri) + "#stereo_out";

enum : uint32_t
{
    inLeft,
    inRight,
    outLeft,
    outRight,
    firstControl
};

inline constexpr uint32_t numControls = (uint32_t) ParameterDefinitions::count;
inline constexpr uint32_t latency = firstControl + numControls;
inline constexpr uint32_t count = latency + 1;

inline constexpr const char* audioSymbols[] = { "in_l", "in_r", "out_l", "out_r" };
inline constexpr const char* audioNames[] = { "In L", "In R", "Out L", "Out R" };

inline constexpr bool isControl (uint32_t index) noexcept
{
    return index >= firstControl && index < firstControl + numControls;
}

inline const ParameterDefinition& definitionOf (uint32_t controlIndex) noexcept
{
    return ParameterDefinitions::all[controlIndex - firstControl];
}

// A control port's symbol, from the knob table (hosts store it in their sessions).
inline std::string symbolOf (const ParameterDefinition& definition)
{
    return definition.lv2Symbol;
}
}  // namespace Lv2Ports
