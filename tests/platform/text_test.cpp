// System texts for the layer's error codes.
#include <gtest/gtest.h>

#include <string>

#include "win32.h"

namespace {

// The buffer is allocated by the call and freed with LocalFree, and insert sequences stay in the
// text as they are.
constexpr DWORD SYSTEM_FLAGS =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// Returns an empty string when FormatMessageA returns 0, so an unknown code and an empty text look
// alike. Otherwise it copies the text and frees the allocated buffer.
std::string system_text(DWORD code) {
    char* text = nullptr;
    DWORD length =
        FormatMessageA(SYSTEM_FLAGS, nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0) return {};
    std::string copy(text, length);
    LocalFree(text);
    return copy;
}

TEST(KernelFormatMessage, EveryCodeOfTheLayerHasATextEndingInCrLf) {
    // 317 and 487 appear as plain numbers, and they must have texts just like the named codes.
    const DWORD codes[] = {
        ERROR_SUCCESS,
        ERROR_INVALID_FUNCTION,
        ERROR_FILE_NOT_FOUND,
        ERROR_PATH_NOT_FOUND,
        ERROR_TOO_MANY_OPEN_FILES,
        ERROR_ACCESS_DENIED,
        ERROR_INVALID_HANDLE,
        ERROR_NOT_ENOUGH_MEMORY,
        ERROR_INVALID_ACCESS,
        ERROR_OUTOFMEMORY,
        ERROR_SHARING_VIOLATION,
        ERROR_NOT_SUPPORTED,
        ERROR_FILE_EXISTS,
        ERROR_INVALID_PARAMETER,
        ERROR_DISK_FULL,
        ERROR_INSUFFICIENT_BUFFER,
        ERROR_INVALID_NAME,
        ERROR_ALREADY_EXISTS,
        ERROR_BAD_EXE_FORMAT,
        ERROR_FILENAME_EXCED_RANGE,
        ERROR_DIRECTORY,
        317,
        487,
        ERROR_INVALID_WINDOW_HANDLE,
        ERROR_CANNOT_FIND_WND_CLASS,
        ERROR_CLASS_ALREADY_EXISTS,
        ERROR_CLASS_DOES_NOT_EXIST,
        ERROR_CLASS_HAS_WINDOWS,
        ERROR_NO_SYSTEM_RESOURCES,
        ERROR_TIMEOUT,
        ERROR_RESOURCE_TYPE_NOT_FOUND,
        ERROR_RESOURCE_NAME_NOT_FOUND,
        ERROR_NOT_ENOUGH_QUOTA,
    };
    for (DWORD code : codes) {
        std::string text = system_text(code);
        ASSERT_GT(text.size(), 2u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
        // The returned length must cover the text only, with no terminator or padding inside it.
        EXPECT_EQ(text.find('\0'), std::string::npos) << code;
    }
    EXPECT_EQ(system_text(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(system_text(ERROR_DIRECTORY), "The directory name is invalid.\r\n");
}

TEST(KernelFormatMessage, UnknownCodesHaveNoText) {
    // A code outside the table gives no text, and the last error becomes 317, itself one of the
    // codes listed above.
    EXPECT_EQ(system_text(0x7FFF1234), "");
    EXPECT_EQ(GetLastError(), 317u);
}

TEST(KernelFormatMessage, FillsACallersBufferWhenItIsLargeEnough) {
    const std::string expected = "Access is denied.\r\n";
    char buffer[64];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // With 64 bytes of room the result is the length without the terminator: 19 for this
    // 19-character text.
    EXPECT_EQ(
        FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, nullptr),
        expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    buffer[0] = 'x';
    // Exactly 19 bytes hold the text but not its terminator, so the call returns 0 and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer,
                             static_cast<DWORD>(expected.size()), nullptr),
              0u)
        << "no room for the terminator";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
