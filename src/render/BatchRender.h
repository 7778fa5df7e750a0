#pragma once

#include "render/FileRenderer.h"

#include <atomic>
#include <thread>
#include <vector>

// Renders a list of files on a few threads, each taking the next file not yet started. The caller's
// thread only watches: it polls each file's stage and fraction to show progress, and reads a file's
// result once its stage is `done`.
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
        RenderResult result;  // written by the worker before `stage` becomes `done`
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

    const juce::Array<RenderJob> jobs;
    const RenderRecipe recipe;
    const std::atomic<bool>& cancel;
    std::vector<FileState> states;
    std::atomic<int> nextJob { 0 }, runningThreads { 0 };
    juce::WaitableEvent threadFinished;
    std::vector<std::thread> threads;
};
