/*
 * Worker threads start in the constructor and claim indexes from one shared atomic counter until
 * the list runs out or the cancel flag is set. The destructor joins them, so it blocks until they
 * stop.
 */
#include "render/BatchRender.h"

BatchRender::BatchRender (juce::Array<RenderJob> jobsToRender, RenderRecipe recipeToUse, int numThreads,
                          const std::atomic<bool>& cancelFlag)
    : jobs (std::move (jobsToRender))
    , recipe (std::move (recipeToUse))
    , cancel (cancelFlag)
    , states ((size_t) jobs.size())
{
    // Eight threads for three files become three; an empty list still gets one, which finds no job
    // and ends.
    const int count = juce::jlimit (1, juce::jmax (1, jobs.size()), numThreads);
    // Set before any thread starts, so an early finisher cannot bring the count to zero.
    runningThreads = count;

    for (int i = 0; i < count; ++i)
        threads.emplace_back ([this] { work(); });
}

BatchRender::~BatchRender()
{
    for (auto& thread : threads)
        thread.join();
}

bool BatchRender::waitUntilDone (int milliseconds)
{
    if (runningThreads.load() == 0)
        return true;

    // One thread's finish ends this wait, so false can come back early.
    threadFinished.wait (milliseconds);
    return runningThreads.load() == 0;
}

void BatchRender::work()
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);

    for (int index = nextJob++; index < jobs.size() && ! cancel.load(); index = nextJob++)
    {
        auto& state = states[(size_t) index];
        state.stage = running;
        state.result = renderFile (
            jobs.getReference (index), recipe, formats, [&state] (double fraction) { state.fraction = fraction; },
            cancel);
        state.stage = done;
    }

    --runningThreads;
    threadFinished.signal();
}
