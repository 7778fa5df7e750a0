#pragma once

#include "render/FileRenderer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Renders a list of files on a few threads, each taking the next file not yet started. The caller's
// thread only watches: it polls each file's stage and fraction to show progress, and reads a file's
// result once its stage is `done`.
//
// A rendered file is put in place by a committing thread rather than by the worker that rendered
// it: the workers go straight on to their next file while the disk catches up, and the outputs
// that finished meanwhile are committed as a group (their disk writes started together, then each
// synced and moved into place), so the syncs' waiting is shared. An output still takes its name
// only once it is whole and on disk.
class BatchRender
{
public:
    enum Stage
    {
        waiting,
        running,
        done
    };

    struct FileState
    {
        std::atomic<int> stage { waiting };
        std::atomic<double> fraction { 0.0 };
        RenderResult result;  // written before `stage` becomes `done`
    };

    BatchRender (juce::Array<RenderJob> jobs, RenderRecipe recipe, int numThreads, const std::atomic<bool>& cancel);
    ~BatchRender();

    // Returns true once every file is done (or the batch was cancelled and its threads have stopped).
    bool waitUntilDone (int milliseconds);

    int size() const noexcept { return jobs.size(); }
    const RenderJob& job (int index) const noexcept { return jobs.getReference (index); }
    const FileState& state (int index) const noexcept { return states[(size_t) index]; }

private:
    void work();
    void commitOutputs();

    struct Rendered
    {
        int index;
        std::unique_ptr<OutputFile> output;
    };

    const juce::Array<RenderJob> jobs;
    const RenderRecipe recipe;
    const std::atomic<bool>& cancel;
    std::vector<FileState> states;
    std::atomic<int> nextJob { 0 }, runningThreads { 0 };
    juce::WaitableEvent threadFinished;

    // Rendered outputs waiting for a committing thread; workers wait while it holds this many
    // (each holds an open file).
    const size_t mostWaiting;
    std::mutex waitingLock;
    std::condition_variable waitingChanged;
    std::deque<Rendered> waitingOutputs;
    int renderingThreads = 0;  // under waitingLock: when none is left, the committers finish

    std::vector<std::thread> threads;
};
