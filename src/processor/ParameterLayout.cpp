/*
 * Builds one float parameter per knob table row, in table order, for the processor's parameter
 * tree.
 */
#include "processor/PluginProcessor.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::AudioParameterFloat>> parameters;

    for (const auto& definition : ParameterDefinitions::all)
    {
        // Must match rangeOf in KnobState.cpp, or a state read there gives other values than these
        // parameters hold.
        const juce::NormalisableRange<float> range (definition.minimum, definition.maximum, definition.step,
                                                    definition.skew, false);
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { definition.id, 0 }, definition.name, range, definition.defaultValue));
    }

    return { parameters.begin(), parameters.end() };
}
