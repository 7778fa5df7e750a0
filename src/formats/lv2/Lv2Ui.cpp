// The LV2 plugin's UI: our editor, embedded in the host's X11 window.
//
// The UI and the plugin only meet through the control ports, as LV2 hosts expect (the UI may even
// run in another process). The editor therefore works on a processor of its own that is never
// prepared and only holds the six parameter values: a knob turned in the editor is written to its
// control port, and a port the host moves (automation, its own controls) is set on that parameter,
// so the knob follows.
//
// The host drives the UI's event loop: it calls the idle interface on its GUI thread, which then
// becomes JUCE's message thread for as long as a UI is open.

#include "formats/common/HostEventLoop.h"
#include "formats/lv2/Lv2Features.h"
#include "formats/lv2/Lv2Ports.h"
#include "processor/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cmath>
#include <cstring>

namespace
{
class Lv2Ui : private juce::AudioProcessorParameter::Listener
{
public:
    Lv2Ui (LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent, const LV2UI_Resize* resize)
        : write (writeIn)
        , controller (controllerIn)
    {
        for (uint32_t i = 0; i < Lv2Ports::numControls; ++i)
        {
            parameters[i] = processor.apvts.getParameter (ParameterDefinitions::all[i].id);
            parameters[i]->addListener (this);
        }

        editor.reset (processor.createEditorIfNeeded());
        editor->setOpaque (true);
        editor->addToDesktop (0, parent);
        editor->setVisible (true);

        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    }

    ~Lv2Ui() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);

        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
    }

    LV2UI_Widget widget() const { return (LV2UI_Widget) editor->getWindowHandle(); }

    // The host tells us a control port's value: the knob follows, and nothing is written back.
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (! Lv2Ports::isControl (port) || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;

        const float value = *static_cast<const float*> (buffer);

        if (! std::isfinite (value))
            return;

        auto* parameter = parameters[port - Lv2Ports::firstControl];
        const juce::ScopedValueSetter<bool> following (followingHost, true);
        parameter->setValueNotifyingHost (static_cast<juce::RangedAudioParameter*> (parameter)->convertTo0to1 (value));
    }

    void idle() { eventLoop.dispatchPending(); }

private:
    void parameterValueChanged (int index, float normalised) override
    {
        if (followingHost || index < 0 || index >= (int) Lv2Ports::numControls)
            return;

        // The port takes the value in the knob's own units, snapped to its step. (Listeners are
        // called before the parameter state's own copy is updated, so it is not read from there.)
        const float value =
            static_cast<juce::RangedAudioParameter*> (parameters[(size_t) index])->convertFrom0to1 (normalised);
        write (controller, Lv2Ports::firstControl + (uint32_t) index, sizeof (float), 0, &value);
    }

    void parameterGestureChanged (int, bool) override {}

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    HostEventLoop eventLoop;
    FerroWreckAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::array<juce::AudioProcessorParameter*, Lv2Ports::numControls> parameters {};

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    bool followingHost = false;
};

Lv2Ui* self (LV2UI_Handle handle)
{
    return static_cast<Lv2Ui*> (handle);
}

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h)
                                           {
                                               self (h)->idle();
                                               return 0;
                                           } };

const LV2UI_Descriptor descriptor {
    nullptr,  // set below: the URI is built at start-up
    [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
        LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
    {
        auto* parent = lv2FeatureData<void> (features, LV2_UI__parent);

        if (parent == nullptr || write == nullptr)
            return nullptr;

        auto* ui = new Lv2Ui (write, controller, parent, lv2FeatureData<const LV2UI_Resize> (features, LV2_UI__resize));
        *widget = ui->widget();
        return ui;
    },
    [] (LV2UI_Handle h) { delete self (h); },
    [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    { self (h)->portEvent (port, size, format, buffer); },
    [] (const char* uri) -> const void*
    { return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr; }
};
}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor withUri = []
    {
        auto d = descriptor;
        d.URI = Lv2Ports::uiUri.c_str();
        return d;
    }();
    return index == 0 ? &withUri : nullptr;
}
