// `vesk read --wait`: a reader started before its server (or with it) waits
// for the serving run to appear instead of failing at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "tool/output/frame_reader.h"

enum class ServedOpen { Opened, Failed, Interrupted };

struct ServedOpenOptions {
    double wait_seconds = 0;  // 0: one try, as without --wait
    // Called once, when the run is not there at the first look and the
    // reader begins to wait.
    std::function<void()> on_waiting;
};

// Opens `path` with a reader from `make_reader`, waiting up to the options'
// seconds while there is no serving run to connect to yet: no section under
// the name, one still being prepared, one serving another client or one
// that has ended (the next pass of an export may follow). A foreign or
// damaged section is not waited for. It looks by reading the header only
// (client/section_peek.h), in sleeps of at most 50 ms, and sees `interrupted`
// between them. On Opened `reader` holds the open reader; on Failed `error`
// says why.
ServedOpen open_when_served(const std::string& path,
                            const std::function<std::unique_ptr<FrameReader>()>& make_reader,
                            const ServedOpenOptions& options, const std::atomic<bool>& interrupted,
                            std::unique_ptr<FrameReader>& reader, std::string& error);
