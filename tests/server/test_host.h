// The lifecycle tests' exports, through the fake editor of tests/support,
// and a catcher for the plug-in's message boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_editor.h"

// An export of a clip of width x height whose user aborts at the first look
// for one, unless the test scripts the answer (abort_when).
struct SpineExport : test_support::FakeEditor {
    explicit SpineExport(const std::string& savefile, int32_t width = 1920, int32_t height = 1080,
                         int32_t frames = 100);
};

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
