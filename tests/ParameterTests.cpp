// The parameter set, the processor's identity answers and the listener registrations.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "processor/ParameterLayout.h"

using namespace fixtures;

namespace
{
// One row of the expected table. The floats are in the parameter's own units, except
// normalisedDefault, which is the 0..1 position. startValue is what a new processor reads, so it
// can differ from defaultValue: RATECRUSH asks for 0 and starts at 0.0075.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, step, skew, defaultValue, normalisedDefault, startValue;
    const char* defaultText;
};

// Rows stand in parameter index order, because the test uses a row's position as the index it
// expects.
const ExpectedParameter expectedParameters[] = {
    { "WOW", "WowFX", 0.0f, 30.0f, 0.1f, 0.5f, 0.0f, 0.0f, 0.0f, "0.0" },
    { "FLUTTER", "FlutterFX", 0.0f, 10.0f, 0.01f, 1.0f, 0.0f, 0.0f, 0.0f, "0.00" },
    { "BITCRUSHER", "CrusherFX 2^(16-displayvalue)", 1.0f, 14.0f, 0.01f, 1.0f, 1.0f, 0.0f, 1.0f, "1.00" },
    // The default lies below the range: it clamps to the minimum when normalised.
    { "RATECRUSH", "RateCrush (DownSampl Freq)", 0.0075f, 1.0f, 0.01f, 5.0f, 0.0f, 0.0f, 0.0075f, "0.01" },
    { "DRYWETCRUSH", "DryWetCrush", 0.0f, 1.0f, 0.01f, 1.0f, 0.5f, 0.5f, 0.5f, "0.50" },
    { "LOWPASS", "Low Pass filter", 30.0f, 22000.0f, 0.1f, 0.33f, 22000.0f, 1.0f, 22000.0f, "22000.0" },
};
}  // namespace

TEST (ParameterSet, HasSixFloatParametersInIndexOrderWithTheirRangesAndDefaults)
{
    FerroWreckAudioProcessor processor;
    const auto& params = processor.getParameters();
    // Fatal on purpose: the loop below indexes six entries.
    ASSERT_EQ (params.size(), 6);

    for (int index = 0; index < 6; ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE (expected.id);

        auto* param = dynamic_cast<juce::AudioParameterFloat*> (params[index]);
        ASSERT_NE (param, nullptr);
        // getDefaultValue and getText are called through the base class, where they are public and
        // work on normalised values.
        const juce::AudioProcessorParameter& base = *param;  // the host's view
        EXPECT_EQ (param->getParameterIndex(), index);
        EXPECT_EQ (param->getParameterID(), expected.id);
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_EQ (param->getName (100), expected.name);
        EXPECT_FLOAT_EQ (param->range.start, expected.minimum);
        EXPECT_FLOAT_EQ (param->range.end, expected.maximum);
        EXPECT_FLOAT_EQ (param->range.interval, expected.step);
        // A skew below 1 gives the low end more of the travel, one above 1 the high end. Position
        // 0.5 is 30 * 0.5^(1/0.5) = 7.5 for WOW, and about 0.87 for RATECRUSH with its skew of 5.
        EXPECT_FLOAT_EQ (param->range.skew, expected.skew);
        EXPECT_FALSE (param->range.symmetricSkew);
        EXPECT_FLOAT_EQ (base.getDefaultValue(), expected.normalisedDefault);
        EXPECT_FLOAT_EQ (parameterValue (processor, expected.id), expected.startValue);
        // The normalised default goes back through the range before it is printed: RATECRUSH's 0
        // becomes 0.0075, which two decimals show as 0.01.
        EXPECT_EQ (base.getText (base.getDefaultValue(), 100), expected.defaultText);

        EXPECT_TRUE (param->getLabel().isEmpty());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        // Looking a parameter up by ID must reach the very object the host gets by index.
        EXPECT_EQ (processor.apvts.getParameter (expected.id), param);
    }
}

TEST (ParameterSet, ValueTreeHasTheStateTypeName)
{
    FerroWreckAudioProcessor processor;
    EXPECT_EQ (processor.apvts.state.getType().toString(), "FerroWreck");
    EXPECT_EQ (processor.apvts.undoManager, nullptr);
}

TEST (ProcessorIdentity, AnswersTheHostAboutItself)
{
    FerroWreckAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "FerroWreck");
    EXPECT_EQ (juce::String (JucePlugin_VersionString), "1.0.2");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_FALSE (processor.supportsMPE());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // The one program has a name (a VST3 host lists it); there is no other.
    EXPECT_EQ (processor.getProgramName (0), "Defaults");
    for (int index : { 5, -1 })
        EXPECT_TRUE (processor.getProgramName (index).isEmpty()) << index;

    // Neither selecting a program that does not exist nor renaming the only one may have an
    // effect.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Defaults");

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST (ProcessorIdentity, PluginFormatsPreferTwoInTwoOutThenOneInOneOut)
{
    // The macro expands to brace pairs of input and output counts, so the array's size is the
    // number of layouts and its order is the preference.
    const short configurations[][2] = { JucePlugin_PreferredChannelConfigurations };
    ASSERT_EQ (std::size (configurations), 2u);
    EXPECT_EQ (configurations[0][0], 2);
    EXPECT_EQ (configurations[0][1], 2);
    EXPECT_EQ (configurations[1][0], 1);
    EXPECT_EQ (configurations[1][1], 1);
}

TEST (ProcessorIdentity, EveryCreateEditorCallGivesANewEditor)
{
    FerroWreckAudioProcessor processor;
    ASSERT_TRUE (processor.hasEditor());
    // The caller owns what createEditor returns. Both editors are alive at once, so differing
    // addresses do mean two objects, and being declared after the processor they are destroyed
    // before it.
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    ASSERT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());
}

TEST (ParameterListener, ReportsEachChangeOnceInTheParametersOwnUnits)
{
    struct Case
    {
        const char* id;
        float value;
    };
    // Each value differs from the parameter's start value, so setting it is a real change, and
    // lies on the step grid counted from the minimum: 0.5575 is 0.0075 + 55 * 0.01, where 0.56
    // would snap to 0.5575.
    const Case cases[] = { { "WOW", 12.5f },         { "FLUTTER", 3.25f },     { "BITCRUSHER", 8.5f },
                           { "RATECRUSH", 0.5575f }, { "DRYWETCRUSH", 0.25f }, { "LOWPASS", 1000.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // A new processor for each case, so the count below covers this one change alone.
        RecordingProcessor processor;
        setParameter (processor, c.id, c.value);

        ASSERT_EQ (processor.changes.size(), 1u);
        EXPECT_EQ (processor.changes[0].id, c.id);
        // The tolerance is relative, as the value passes through a normalised float: 1 Hz at 1000
        // Hz, 0.00025 at 0.25.
        EXPECT_NEAR (processor.changes[0].value, c.value, 1.0e-3f * c.value);
    }
}

// The count of one in the test above rests on this: a call made while constructing would be
// recorded as well.
TEST (ParameterListener, IsNotCalledDuringConstruction)
{
    RecordingProcessor processor;
    EXPECT_TRUE (processor.changes.empty());
}
