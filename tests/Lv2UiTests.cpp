// The LV2 UI's boundary: our editor embedded in a host's window, meeting the plugin only through
// the control ports. Needs a display: CTest runs it under xvfb-run (Lv2UiOnDisplay); elsewhere it
// is skipped.

#include "formats/lv2/Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include "XErrors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace
{
struct Write
{
    uint32_t port;
    float value;
};

// A host's side of the UI: a window to embed it in, the write function, the idle callback.
class UiHost
{
public:
    UiHost()
    {
        // Hosts handle X errors themselves (GTK's handler logs them); Xlib's default exits. JUCE
        // asks for window-manager atoms that a bare Xvfb does not have yet, which is harmless.
        ignoreXErrorsAsHostsDo();

        window.setSize (600, 450);
        window.addToDesktop (0);
        parentFeature.data = window.getWindowHandle();
        handle =
            descriptor->instantiate (descriptor, Lv2Ports::pluginUri, "", &UiHost::record, this, &widget, features);
    }

    ~UiHost()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);

        // The UI made the thread that drives it JUCE's message thread, which this already was.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    bool running() const { return handle != nullptr; }

    void idle()
    {
        static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface))->idle (handle);
    }

    void portEvent (uint32_t port, float value) { descriptor->port_event (handle, port, sizeof (float), 0, &value); }

    juce::Array<juce::Slider*> knobs() const
    {
        juce::Array<juce::Slider*> found;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* editor =
                    dynamic_cast<juce::AudioProcessorEditor*> (juce::Desktop::getInstance().getComponent (i)))
                for (auto* child : editor->getChildren())
                    if (auto* slider = dynamic_cast<juce::Slider*> (child))
                        found.add (slider);
        return found;
    }

    std::vector<Write> written;

private:
    static void record (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        ASSERT_EQ (size, sizeof (float));
        ASSERT_EQ (format, 0u);
        static_cast<UiHost*> (controller)->written.push_back ({ port, *static_cast<const float*> (buffer) });
    }

    juce::Component window;
    LV2_Feature parentFeature { LV2_UI__parent, nullptr };
    const LV2_Feature* features[2] = { &parentFeature, nullptr };
    const LV2UI_Descriptor* descriptor = lv2ui_descriptor (0);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = nullptr;
};

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}
}  // namespace

// A knob turned in the editor sends the host the value the knob shows, in its own units (a cut-off
// in Hz, a depth in ms), never its 0..1 position; a port the host moves turns the knob and is not
// echoed back.
TEST (Lv2Ui, KnobsReachTheirPortsInTheirOwnUnitsAndFollowTheHost)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    UiHost host;
    ASSERT_TRUE (host.running());
    host.idle();

    const auto knobs = host.knobs();
    ASSERT_GE (knobs.size(), (int) Lv2Ports::numControls);

    std::map<uint32_t, int> writesPerPort;
    for (auto* knob : knobs)
    {
        host.written.clear();
        knob->setValue (knob->getMinimum() + 0.7 * (knob->getMaximum() - knob->getMinimum()),
                        juce::sendNotificationSync);
        host.idle();

        ASSERT_EQ (host.written.size(), 1u) << knob->getName();
        const auto [port, value] = host.written.front();
        ASSERT_TRUE (Lv2Ports::isControl (port)) << port;
        EXPECT_NEAR (value, knob->getValue(), 1e-4 * std::abs (knob->getValue()) + 1e-6)
            << knob->getName() << " wrote " << value << " to " << Lv2Ports::definitionOf (port).id;
        ++writesPerPort[port];
    }
    EXPECT_EQ (writesPerPort.size(), (size_t) Lv2Ports::numControls);

    // The host sets LOWPASS to 1234 Hz: its knob follows, and nothing is written back.
    host.written.clear();
    uint32_t lowPassPort = Lv2Ports::firstControl;
    while (std::string (Lv2Ports::definitionOf (lowPassPort).id) != ParameterIds::lowPass)
        ++lowPassPort;
    host.portEvent (lowPassPort, 1234.0f);
    host.idle();
    EXPECT_TRUE (host.written.empty());
    EXPECT_TRUE (
        std::any_of (knobs.begin(), knobs.end(), [] (auto* k) { return std::abs (k->getValue() - 1234.0) < 0.5; }));
}
