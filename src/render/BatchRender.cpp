/*
 * Runs a batch as two stages: workers claim job indexes from a shared counter, render, and queue
 * the outputs; committers take the whole queue and put its files in place. One lock and one
 * condition variable serve both sides of the queue, full for workers and empty for committers. A
 * file's state is written by its worker until the output is queued, then by the committer that
 * took it.
 */
#include "render/BatchRender.h"

BatchRender::BatchRender (juce::Array<RenderJob> jobsToRender, RenderRecipe recipeToUse, int numThreads,
                          const std::atomic<bool>& cancelFlag)
    : jobs (std::move (jobsToRender))
    , recipe (
          [&recipeToUse]
          {
              // Done once before the recipe becomes const, so the threads share knobs already
              // read.
              readKnobs (recipeToUse);
              return std::move (recipeToUse);
          }())
    , cancel (cancelFlag)
    , states ((size_t) jobs.size())
    , mostWaiting ((size_t) juce::jmax (4, 2 * numThreads))
{
    const int count = juce::jlimit (1, juce::jmax (1, jobs.size()), numThreads);
    // A sync waits on the disk, not the processor: a committing thread for every four workers keeps
    // the syncs from queuing behind one another when many short files finish at once.
    const int committers = (count + 3) / 4;
    renderingThreads = count;
    // Set before any thread starts, as a thread that ends early already counts down.
    runningThreads = count + committers;

    for (int i = 0; i < count; ++i)
        threads.emplace_back ([this] { work(); });
    for (int i = 0; i < committers; ++i)
        threads.emplace_back ([this] { commitOutputs(); });
}

BatchRender::~BatchRender()
{
    // Without cancelling, this waits for the whole batch.
    for (auto& thread : threads)
        thread.join();
}

bool BatchRender::waitUntilDone (int milliseconds)
{
    if (runningThreads.load() == 0)
        return true;

    // One thread's end wakes this, so the count is read again and may still give false.
    threadFinished.wait (milliseconds);
    return runningThreads.load() == 0;
}

void BatchRender::work()
{
    juce::AudioFormatManager formats;
    registerRenderFormats (formats);

    // After a cancel, files not yet started stay at `waiting`.
    for (int index = nextJob++; index < jobs.size() && ! cancel.load(); index = nextJob++)
    {
        auto& state = states[(size_t) index];
        state.stage = running;

        std::unique_ptr<OutputFile> output;
        state.result = renderFile (
            jobs.getReference (index), recipe, formats, [&state] (double fraction) { state.fraction = fraction; },
            cancel, &output);

        if (! state.result.ok || output == nullptr)
        {
            state.stage = done;
            continue;
        }

        std::unique_lock<std::mutex> lock (waitingLock);
        // Committers outlast the workers, so a full queue is always emptied.
        waitingChanged.wait (lock, [this] { return waitingOutputs.size() < mostWaiting; });
        waitingOutputs.push_back ({ index, std::move (output) });
        waitingChanged.notify_all();
    }

    {
        const std::lock_guard<std::mutex> lock (waitingLock);
        // Changed under the lock, so a committer about to sleep cannot miss the last worker's
        // leaving.
        --renderingThreads;
        waitingChanged.notify_all();
    }
    // Counted down before the signal, or the woken caller could still see this thread running.
    --runningThreads;
    threadFinished.signal();
}

void BatchRender::commitOutputs()
{
    for (;;)
    {
        std::deque<Rendered> group;
        {
            std::unique_lock<std::mutex> lock (waitingLock);
            waitingChanged.wait (lock, [this] { return ! waitingOutputs.empty() || renderingThreads == 0; });
            // Empty here means no worker is left to add more.
            if (waitingOutputs.empty())
                break;
            group.swap (waitingOutputs);
            waitingChanged.notify_all();
        }

        for (auto& rendered : group)
            rendered.output->startWriteback();

        for (auto& rendered : group)
        {
            auto& state = states[(size_t) rendered.index];

            // Interrupted: what is not yet in place is not put there (its temporary goes with it).
            if (cancel.load())
            {
                state.result.ok = false;
                state.result.cancelled = true;
                state.result.error =
                    jobs.getReference (rendered.index).input.getFullPathName().quoted() + ": interrupted";
            }
            else if (const auto problem = rendered.output->commit (recipe.overwrite); problem.isNotEmpty())
            {
                state.result.ok = false;
                state.result.error =
                    jobs.getReference (rendered.index).output.getFullPathName().quoted() + ": " + problem;
            }

            // The output is released and the result final before `done` lets the caller read it.
            rendered.output.reset();
            state.stage = done;
        }
    }

    --runningThreads;
    threadFinished.signal();
}
