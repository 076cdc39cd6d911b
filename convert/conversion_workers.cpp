// The helpers wait for their start event, convert their band and set their
// done event. The caller's wait for a band has a bound like every wait, and
// on each bound it looks whether the helper's thread still runs: a helper
// that is gone has its band made by the caller, so a frame is never left
// half written.
#include "conversion_workers.h"

#include <atomic>

namespace {

// How long a helper sleeps between looks at the crew's stopping flag, and how
// long the caller waits for a band before it looks whether its helper is
// still there. Neither bounds the work: a band is waited for as long as its
// helper runs.
constexpr DWORD HELPER_LOOK_MS = 1000;
// How long the teardown waits for a helper to end.
constexpr DWORD HELPER_END_MS = 10000;

DWORD WINAPI helper_main(LPVOID parameter) {
    auto* worker = static_cast<ConversionWorker*>(parameter);
    ConversionWorkers* crew = worker->crew;
    for (;;) {
        const DWORD woken = WaitForSingleObject(worker->start, HELPER_LOOK_MS);
        if (crew->stopping != 0) return 0;
        if (woken == WAIT_TIMEOUT) continue;
        if (woken != WAIT_OBJECT_0) return 1;
        convert_band(*crew->plan, crew->destination, crew->source, crew->aligned, worker->band,
                     crew->band_count);
        // Streaming stores included: the band is in memory before the caller
        // learns it is done and publishes the frame.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        SetEvent(worker->done);
    }
}

bool thread_ended(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

void close_if_set(HANDLE* handle) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
}

// Waits for one helper's band; true when the helper wrote it.
bool wait_for_band(ConversionWorker* worker) {
    for (;;) {
        const DWORD result = WaitForSingleObject(worker->done, HELPER_LOOK_MS);
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_TIMEOUT || thread_ended(worker->thread)) {
            worker->gone = true;
            return false;
        }
    }
}

}  // namespace

bool start_conversion_workers(ConversionWorkers* crew, int32_t band_count) {
    crew->band_count = 1;
    crew->stopping = 0;
    const int32_t wanted = band_count > MAX_CONVERSION_BANDS ? MAX_CONVERSION_BANDS : band_count;
    for (int32_t band = 1; band < wanted; ++band) {
        ConversionWorker& worker = crew->helpers[band - 1];
        worker = ConversionWorker{};
        worker.crew = crew;
        worker.band = band;
        worker.start = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        worker.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (worker.start != nullptr && worker.done != nullptr)
            worker.thread = CreateThread(nullptr, 0, helper_main, &worker, 0, nullptr);
        if (worker.thread == nullptr) {
            close_if_set(&worker.start);
            close_if_set(&worker.done);
            break;
        }
        crew->band_count = band + 1;
    }
    return crew->band_count == (wanted < 1 ? 1 : wanted);
}

void convert_with_workers(ConversionWorkers* crew, const ConversionPlan& plan, uint8_t* destination,
                          const uint8_t* source, bool aligned) {
    const int32_t bands = crew->band_count < 1 ? 1 : crew->band_count;
    crew->plan = &plan;
    crew->destination = destination;
    crew->source = source;
    crew->aligned = aligned;
    for (int32_t band = 1; band < bands; ++band) {
        ConversionWorker& worker = crew->helpers[band - 1];
        if (!worker.gone) SetEvent(worker.start);
    }
    convert_band(plan, destination, source, aligned, 0, bands);
    for (int32_t band = 1; band < bands; ++band) {
        ConversionWorker& worker = crew->helpers[band - 1];
        if (worker.gone || !wait_for_band(&worker))
            convert_band(plan, destination, source, aligned, band, bands);
    }
}

bool stop_conversion_workers(ConversionWorkers* crew) {
    InterlockedExchange(&crew->stopping, 1);
    bool all_ended = true;
    for (ConversionWorker& worker : crew->helpers) {
        if (worker.thread != nullptr) {
            SetEvent(worker.start);
            if (WaitForSingleObject(worker.thread, HELPER_END_MS) != WAIT_OBJECT_0) {
                // Still running: its events and the crew stay for it.
                all_ended = false;
                worker = ConversionWorker{};
                continue;
            }
            close_if_set(&worker.thread);
        }
        close_if_set(&worker.start);
        close_if_set(&worker.done);
        worker.gone = false;
    }
    crew->band_count = 0;
    return all_ended;
}
