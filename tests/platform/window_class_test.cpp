// Class registration: atoms, (instance, name) keys, lookup order and the rules
// for unregistering.
#include <gtest/gtest.h>

#include "win32.h"

namespace {

// Window procedure for every test class here; it hands all messages to DefWindowProcA, so default
// text handling and creation answers apply.
LRESULT CALLBACK plain_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Two fixed, distinct instance values that serve only as the instance half of a class key; the
// tests use them to tell one instance's registrations from another's.
HINSTANCE instance_a() {
    return reinterpret_cast<HINSTANCE>(0x10000);
}
HINSTANCE instance_b() {
    return reinterpret_cast<HINSTANCE>(0x20000);
}

// Builds a minimal valid class for RegisterClassExA: correct cbSize, a procedure and a name. The
// tests then break single fields to check refusals.
WNDCLASSEXA make_class(const char* name, HINSTANCE instance, UINT style = 0) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = style;
    window_class.lpfnWndProc = plain_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = name;
    return window_class;
}

// Creates a zero-sized window under HWND_MESSAGE, so it needs no parent window; a null result
// means the class lookup or creation failed.
HWND create(LPCSTR class_name, HINSTANCE instance) {
    return CreateWindowExA(0, class_name, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
}

TEST(WindowClass, RegisterGivesAnAtomThatCreatesLikeTheName) {
    WNDCLASSEXA window_class = make_class("class_atom", instance_a());
    ATOM atom = RegisterClassExA(&window_class);
    // Class atoms come from the string-atom range that starts at 0xC000, so a smaller value means
    // registration did not hand out a class atom.
    ASSERT_GE(atom, 0xC000);
    HWND by_atom = create(MAKEINTATOM(atom), instance_a());
    HWND by_name = create("CLASS_ATOM", instance_a());  // class names ignore case
    EXPECT_NE(by_atom, nullptr);
    EXPECT_NE(by_name, nullptr);
    EXPECT_TRUE(DestroyWindow(by_atom));
    EXPECT_TRUE(DestroyWindow(by_name));
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(atom), instance_a()));
}

// The key is the pair (instance, name), with the name compared without regard to case. The same
// name under another instance is a separate class with its own atom.
TEST(WindowClass, SecondRegistrationOfTheSameKeyFails) {
    WNDCLASSEXA first = make_class("class_twice", instance_a());
    WNDCLASSEXA same_other_case = make_class("Class_Twice", instance_a());
    WNDCLASSEXA other_instance = make_class("class_twice", instance_b());
    ATOM atom = RegisterClassExA(&first);
    ASSERT_NE(atom, 0);
    // Clearing the last error first means the check below sees only what the failing registration
    // set.
    SetLastError(0);
    EXPECT_EQ(RegisterClassExA(&same_other_case), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    ATOM other = RegisterClassExA(&other_instance);
    EXPECT_NE(other, 0);
    EXPECT_NE(other, atom);
    EXPECT_TRUE(UnregisterClassA("class_twice", instance_a()));
    EXPECT_TRUE(UnregisterClassA("class_twice", instance_b()));
}

TEST(WindowClass, MalformedClassesAreRefused) {
    WNDCLASSEXA wrong_size = make_class("class_bad", instance_a());
    // A cbSize four bytes short of the structure must be refused, like a missing procedure or
    // name.
    wrong_size.cbSize = sizeof(wrong_size) - 4;
    WNDCLASSEXA no_procedure = make_class("class_bad", instance_a());
    no_procedure.lpfnWndProc = nullptr;
    WNDCLASSEXA no_name = make_class(nullptr, instance_a());
    for (const WNDCLASSEXA* bad : {&wrong_size, &no_procedure, &no_name}) {
        SetLastError(0);
        EXPECT_EQ(RegisterClassExA(bad), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(WindowClass, LocalClassesBelongToTheirInstanceGlobalOnesToAll) {
    WNDCLASSEXA local = make_class("class_local", instance_a());
    WNDCLASSEXA global = make_class("class_global", instance_a(), 0x4000 /* CS_GLOBALCLASS */);
    ASSERT_NE(RegisterClassExA(&local), 0);
    ASSERT_NE(RegisterClassExA(&global), 0);
    SetLastError(0);
    // A local class is found only under the instance that registered it, so the same name under
    // instance_b fails.
    EXPECT_EQ(create("class_local", instance_b()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    HWND from_b = create("class_global", instance_b());
    EXPECT_NE(from_b, nullptr);
    // The window goes before the class is unregistered, because a class that still has windows
    // cannot be unregistered.
    DestroyWindow(from_b);
    EXPECT_TRUE(UnregisterClassA("class_local", instance_a()));
    EXPECT_TRUE(UnregisterClassA("class_global", instance_a()));
}

TEST(WindowClass, UnregisterFailsForUnknownClassesAndClassesWithWindows) {
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassA("class_never", instance_a()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    WNDCLASSEXA window_class = make_class("class_busy", instance_a());
    ATOM atom = RegisterClassExA(&window_class);
    ASSERT_NE(atom, 0);
    HWND window = create("class_busy", instance_a());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassA("class_busy", instance_b()));  // not that instance's class
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    SetLastError(0);
    // Under its own instance and atom the class is found, but the live window blocks removal until
    // it is destroyed.
    EXPECT_FALSE(UnregisterClassA(MAKEINTATOM(atom), instance_a()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(atom), instance_a()));
    SetLastError(0);
    // After a successful unregister the name no longer resolves for creation under that instance.
    EXPECT_EQ(create("class_busy", instance_a()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // The name is free again for a new registration.
    EXPECT_NE(RegisterClassExA(&window_class), 0);
    EXPECT_TRUE(UnregisterClassA("class_busy", instance_a()));
}

}  // namespace
