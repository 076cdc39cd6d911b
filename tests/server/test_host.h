// An editor in miniature for the lifecycle tests: an OUTPUT_INFO whose
// func_is_abort pumps the thread's messages and asks a hook, and a catcher
// for the plug-in's message boxes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/host_interface.h"

struct TestExport {
    OUTPUT_INFO record{};
    std::string savefile;
    int abort_queries = 0;
    // Asked on every func_is_abort after the messages are pumped; true aborts.
    std::function<bool()> abort_hook = [] { return true; };
};

// Fills `test_export.record` for a clip of width x height and points its
// callbacks at this host; the last export set up is the one they serve.
void set_up_export(TestExport& test_export, const std::string& savefile, int width = 1920,
                   int height = 1080, int frames = 100);

// Collects message boxes instead of printing them, for its own lifetime.
class MessageBoxCatcher {
  public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    std::vector<std::string> texts;
    // The layer shows the system's default caption "Error" for a null one.
    std::vector<std::string> captions;
    std::vector<unsigned> types;
};

// The section name a savefile gives (its file-name part).
std::string section_name_of(const std::string& savefile);
