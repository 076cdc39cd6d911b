// Window classes: registered per module instance and keyed by (instance, name),
// plus the system classes that any instance may create. Names compare without
// case, as class names do on Windows.
#include <strings.h>

#include <mutex>

#include "window_internal.h"

namespace vesk::win32 {
namespace {

// Window classes live in one process-wide table, guarded by a single mutex, as shared records
// holding the atom, name, owning instance, procedure, style and extra byte count. Lookups prefer a
// class private to the caller's instance over a shared one, meaning a system class or one with
// CS_GLOBALCLASS. Registration refuses a name already taken in the same scope and hands out atoms
// counting up from FIRST_ATOM. Window counts are changed under the same lock, so unregistering can
// refuse a class that still has windows.
constexpr UINT GLOBAL_CLASS_STYLE = 0x4000;  // CS_GLOBALCLASS
constexpr ATOM FIRST_ATOM = 0xC000;          // the range of registered atoms

struct ClassTable {
    std::mutex lock;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM next_atom = FIRST_ATOM;
};

ClassTable& table() {
    static ClassTable* instance = new ClassTable;  // never destroyed: used until exit
    return *instance;
}

// A pointer value below 0x10000 is an atom carried in the low word, not a string to read, as with
// MAKEINTATOM.
bool is_atom(LPCSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

bool matches(const WindowClass& entry, LPCSTR name_or_atom) {
    if (is_atom(name_or_atom)) return entry.atom == reinterpret_cast<uintptr_t>(name_or_atom);
    return strcasecmp(entry.name.c_str(), name_or_atom) == 0;
}

bool is_shared(const WindowClass& entry) {
    return entry.system || (entry.style & GLOBAL_CLASS_STYLE) != 0;
}

// Caller holds the table lock.
std::shared_ptr<WindowClass> find_locked(ClassTable& t, LPCSTR name_or_atom, HINSTANCE instance) {
    // Two passes: a class private to `instance` wins over a shared class of the same name, so a
    // module can shadow a global or system class.
    for (auto& entry : t.classes)
        if (!is_shared(*entry) && entry->instance == instance && matches(*entry, name_or_atom))
            return entry;
    for (auto& entry : t.classes)
        if (is_shared(*entry) && matches(*entry, name_or_atom)) return entry;
    return nullptr;
}

// An atom in place of the name is refused, since a registered class needs a name to store;
// negative extra byte counts are refused too.
bool valid_class(const WNDCLASSEXA* window_class) {
    return window_class != nullptr && window_class->cbSize == sizeof(WNDCLASSEXA) &&
           window_class->lpszClassName != nullptr && !is_atom(window_class->lpszClassName) &&
           window_class->lpszClassName[0] != '\0' && window_class->lpfnWndProc != nullptr &&
           window_class->cbWndExtra >= 0 && window_class->cbClsExtra >= 0;
}

ATOM add_class(const WNDCLASSEXA& window_class, bool system) {
    ClassTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    // System classes belong to no instance, so their instance is stored as null.
    HINSTANCE instance = system ? nullptr : window_class.hInstance;
    for (auto& entry : t.classes) {
        // A system registration collides with any shared class of that name; a module's collides
        // only with its own private classes, so two modules may each register one name.
        bool same_scope =
            system ? is_shared(*entry) : (!is_shared(*entry) && entry->instance == instance);
        if (same_scope && matches(*entry, window_class.lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    // Atoms only count up and are never reused after UnregisterClassA: 0xC000 through 0xFFFF gives
    // 16384, then the 16-bit counter reaches 0.
    if (t.next_atom == 0) {  // wrapped after 16k registrations
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Held by shared_ptr so a record handed out by find_class stays valid after UnregisterClassA
    // erases it from the table.
    auto entry = std::make_shared<WindowClass>();
    entry->atom = t.next_atom++;
    entry->name = window_class.lpszClassName;
    entry->instance = instance;
    entry->system = system;
    entry->procedure = window_class.lpfnWndProc;
    entry->style = window_class.style;
    entry->window_extra = window_class.cbWndExtra;
    t.classes.push_back(entry);
    return entry->atom;
}

}  // namespace

std::shared_ptr<WindowClass> find_class(LPCSTR name_or_atom, HINSTANCE instance) {
    if (name_or_atom == nullptr) return nullptr;
    ClassTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return find_locked(t, name_or_atom, instance);
}

// Same checks as RegisterClassExA, but the class is stored as a system class with no instance.
ATOM register_system_class(const WNDCLASSEXA& window_class) {
    if (!valid_class(&window_class)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return add_class(window_class, true);
}

// Taken under the table lock so that UnregisterClassA's check of window_count sees a settled
// value.
void class_window_count_changed(WindowClass& entry, int delta) {
    std::lock_guard<std::mutex> guard(table().lock);
    entry.window_count += delta;
}

}  // namespace vesk::win32

using namespace vesk::win32;

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    if (!valid_class(windowClass)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return add_class(*windowClass, false);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ClassTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
        WindowClass& entry = **it;
        // System classes and those of another instance are skipped; a global class registered by
        // this instance can be removed here.
        if (entry.system || entry.instance != instance || !matches(entry, className)) continue;
        if (entry.window_count > 0) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
        t.classes.erase(it);
        return TRUE;
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}
