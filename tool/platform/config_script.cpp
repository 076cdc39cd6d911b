// Option-driven changes: set each asked field through its control, then OK.
#include "config_drivers.h"
#include "settings/dialog_template.h"

namespace {

// A click toggles the box, so it is clicked only when its state differs from the one asked for; an
// option not given leaves the box alone.
void set_check(HWND dialog, int id, const std::optional<bool>& wanted) {
    if (!wanted) return;
    const bool checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
    if (checked != *wanted) vesk_dialog_click(GetDlgItem(dialog, id));
}

void set_text(HWND dialog, int id, const std::optional<std::string>& wanted) {
    if (wanted) vesk_dialog_type_text(GetDlgItem(dialog, id), wanted->c_str(), TRUE);
}

}  // namespace

BOOL drive_by_script(void* context, HWND dialog) {
    auto* script = static_cast<ScriptDriver*>(context);
    // Any later call answers FALSE without acting, so the changes are entered and OK is pressed
    // once.
    if (script->done) return FALSE;
    script->done = true;
    const ConfigChanges& changes = *script->changes;
    set_check(dialog, ID_USE_MMX, changes.mmx);
    set_check(dialog, ID_USE_SSE2, changes.sse2);
    set_check(dialog, ID_RUN_COMMAND, changes.run);
    set_text(dialog, ID_WORK_DIR, changes.workdir);
    set_text(dialog, ID_COMMAND_LINE, changes.command);
    set_text(dialog, ID_BUFFER_COUNT, changes.buffers);
    // Recorded before the click, which may end the dialog.
    script->outcome.pressed = IDOK;
    vesk_dialog_click(GetDlgItem(dialog, IDOK));
    return TRUE;
}
