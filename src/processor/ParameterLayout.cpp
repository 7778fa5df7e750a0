#include "processor/ParameterLayout.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::AudioParameterFloat>> parameters;

    for (const auto& spec : ParameterSpecs::all)
    {
        const juce::NormalisableRange<float> range (spec.minimum, spec.maximum, spec.step, spec.skew, false);
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, 0 },
                                                                           spec.name, range, spec.defaultValue));
    }

    return { parameters.begin(), parameters.end() };
}
