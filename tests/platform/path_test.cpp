// Path splitting and the ANSI code page: UTF-8 by default, 932 on request.
#include <gtest/gtest.h>

#include <string>

#include "vesk_win32_ext.h"
#include "win32.h"

namespace {

// Selects a code page for one test and restores UTF-8 afterwards.
class CodePage {
  public:
    // Uses EXPECT rather than ASSERT because a constructor cannot return early. The destructor
    // restores 65001 even when the test body stops at a failed ASSERT, so every later test starts
    // from UTF-8.
    explicit CodePage(UINT code_page) { EXPECT_TRUE(vesk_set_ansi_code_page(code_page)); }
    ~CodePage() { vesk_set_ansi_code_page(65001); }
};

struct PathCase {
    const char* path;
    const char* file_name;  // suffix PathFindFileNameA points at
    const char* extension;  // suffix PathFindExtensionA points at ("" = terminator)
};

// Copies the path into a std::string so both returned pointers can be checked to lie inside that
// one buffer before their suffixes are compared. The last check shows the terminator byte is still
// zero after both calls.
void expect_split(const PathCase& entry) {
    SCOPED_TRACE(entry.path);
    std::string path = entry.path;
    const char* name = PathFindFileNameA(path.c_str());
    const char* extension = PathFindExtensionA(path.c_str());
    ASSERT_GE(name, path.c_str());
    // LE and not LT, because with no extension the pointer sits on the terminator itself, as the
    // "" entries expect.
    ASSERT_LE(extension, path.c_str() + path.size());
    EXPECT_STREQ(name, entry.file_name);
    EXPECT_STREQ(extension, entry.extension);
    EXPECT_EQ(*(path.c_str() + path.size()), 0);
}

TEST(KernelPath, FindsFileNameAndExtension) {
    CodePage utf8(65001);
    // For "/dir/" the name is "dir/", since a trailing slash starts no name. In "a.b/c" and "a.b
    // c" the dot is followed by a slash or a space, so there is no extension. "file." has the lone
    // dot as its extension, and "a.tar.gz" takes only the last dot.
    const PathCase cases[] = {
        {"/dir/out.avu", "out.avu", ".avu"},
        {"out.avu", "out.avu", ".avu"},
        {"/dir/", "dir/", ""},
        {"a.b/c", "c", ""},
        {"a.tar.gz", "a.tar.gz", ".gz"},
        {"noext", "noext", ""},
        {"file.", "file.", "."},
        {"a.b c", "a.b c", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"dir.d/表示.avu", "表示.avu", ".avu"},
    };
    for (const PathCase& entry : cases) expect_split(entry);
    std::string plain = "out.avu";
    EXPECT_EQ(PathFindFileNameA(plain.c_str()), plain.c_str())
        << "the input itself when there is no directory";
}

TEST(KernelPath, UnderCodePage932ATrailByteIsNeverASeparatorOrDot) {
    CodePage shift_jis(932);
    // 表 is 0x95 0x5C in code page 932: its trail byte is a backslash.
    const std::string table_char = "\x95\x5C";
    // Builds "/data/<c>dir<c>/<c>.avu", where c is the two bytes above. Each 0x5C trail has to be
    // read together with its lead, so only the real slashes split the path.
    const std::string dir = "/data/" + table_char + "dir" + table_char;
    std::string path = dir + "/" + table_char + ".avu";
    EXPECT_STREQ(PathFindFileNameA(path.c_str()), (table_char + ".avu").c_str());
    EXPECT_STREQ(PathFindExtensionA(path.c_str()), ".avu");
    expect_split({"/dir/\x83\x5C\x83\x74\x83\x67.avu", "\x83\x5C\x83\x74\x83\x67.avu", ".avu"});
}

TEST(KernelCodePage, DefaultsToUtf8WhereNoByteIsALeadByte) {
    CodePage utf8(65001);
    EXPECT_EQ(GetACP(), 65001u);
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_FALSE(IsDBCSLeadByte(static_cast<BYTE>(byte))) << byte;
    // CharNextA steps over whole UTF-8 sequences and stops at the terminator.
    const char text[] =
        "a\xC3\xBC\xE8\xA1\xA8\xF0\x9F\x98\x80"
        "b";
    const char* p = text;
    // One byte for "a". Then come the sequences led by 0xC3, 0xE8 and 0xF0, which UTF-8 makes two,
    // three and four bytes long. Last is one byte for "b".
    const int steps[] = {1, 2, 3, 4, 1};
    for (int step : steps) {
        const char* next = CharNextA(p);
        EXPECT_EQ(next - p, step);
        p = next;
    }
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(CharNextA(p), p);
    const char broken[] = "\xE8\xA1";  // a sequence cut short by the terminator
    // Only two of the three bytes its lead announces are present, so the step ends at the
    // terminator instead of going past it.
    EXPECT_EQ(CharNextA(broken), broken + 2);
}

TEST(KernelCodePage, Selects932WithItsLeadByteRanges) {
    CodePage shift_jis(932);
    EXPECT_EQ(GetACP(), 932u);
    for (int byte = 0; byte < 256; ++byte) {
        bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(byte)) != FALSE, lead) << byte;
    }
    // The bytes are "a", the 0x95 0x5C pair, 0xB1 (outside both lead ranges), "z", and lead byte
    // 0x81 with only the terminator after it.
    const char text[] = "a\x95\x5C\xB1z\x81";
    EXPECT_EQ(CharNextA(text), text + 1);
    EXPECT_EQ(CharNextA(text + 1), text + 3) << "lead and trail together";
    EXPECT_EQ(CharNextA(text + 3), text + 4) << "half-width katakana is one byte";
    EXPECT_EQ(CharNextA(text + 5), text + 6) << "a lead byte before the terminator stands alone";
    // 1252 is refused, and the selected code page stays as it was.
    EXPECT_FALSE(vesk_set_ansi_code_page(1252));
    EXPECT_EQ(GetACP(), 932u);
}

}  // namespace
