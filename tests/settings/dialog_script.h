// Plays the user of a modal dialog: each turn of the dialog's loop runs the
// next step; when the steps run out the driver walks away (the dialog is then
// escaped). Message boxes are recorded and answered with OK.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vesk_win32_ext.h"

struct ShownMessageBox {
    std::string text;
    std::string caption;  // as shown: the system's default "Error" when none was given
    bool owner_null = false;
    UINT type = 0;
};

class DialogScript {
  public:
    using Step = std::function<void(HWND dialog)>;

    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    DialogScript& then(Step step);
    // Shorthands for the last step of most scripts.
    DialogScript& press(int button_id);

    int turns() const { return turns_; }
    const std::vector<ShownMessageBox>& message_boxes() const { return boxes_; }

  private:
    static BOOL drive(void* context, HWND dialog);
    static int answer_box(void* context, HWND owner, const char* text, const char* caption,
                          UINT type);

    std::vector<Step> steps_;
    size_t next_ = 0;
    int turns_ = 0;
    std::vector<ShownMessageBox> boxes_;
};

// Control helpers for steps.
HWND item(HWND dialog, int id);
void type_into(HWND dialog, int id, const std::string& text);
void paste_into(HWND dialog, int id, const std::string& text);
void click(HWND dialog, int id);
void drop_on(HWND dialog, int id, const std::vector<std::string>& paths);
std::string text_of(HWND dialog, int id);
