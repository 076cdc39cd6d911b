// Dialog 102 read back from its DLGTEMPLATEEX bytes with a reader of its own,
// against the dialog as it is meant to look; and the .res file that the
// Windows build links, which must carry the very same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/dialog_template.h"

namespace {

// Reads the template's bytes little-endian from the start. A word read past the end fails an
// expectation and yields 0 instead of reading beyond size; byte does the same without the
// expectation.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint16_t word() {
        EXPECT_LE(at_ + 2, size_);
        if (at_ + 2 > size_) return 0;
        const uint16_t value = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    uint32_t dword() {
        const uint32_t low = word();
        // The two reads are separate statements because two word() calls in one expression would
        // have no fixed order, and the low word must come first.
        return low | static_cast<uint32_t>(word()) << 16;
    }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::u16string text() {
        std::u16string result;
        // Reads UTF-16 units up to and including the zero terminator; a read past the end gives 0,
        // which stops the loop.
        for (uint16_t unit = word(); unit != 0 && at_ <= size_; unit = word())
            result.push_back(unit);
        return result;
    }
    // Moves to the next multiple of boundary; each control in the template starts on a 4-byte
    // boundary.
    void align(size_t boundary) {
        while (at_ % boundary != 0) ++at_;
    }
    size_t position() const { return at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One control as the template should hold it, with fields in the order they are stored apart from
// the class.
struct Expected {
    int id;
    uint16_t class_ordinal;  // 0: the up-down, named
    uint32_t style;
    uint32_t ex_style;
    short x, y, width, height;
    std::u16string text;
};

constexpr uint32_t CHILD = 0x50000000;  // WS_CHILD | WS_VISIBLE
// Each style below is compared whole, so any extra or missing bit in a control fails the test.
constexpr uint32_t PUSH = CHILD | 0x00010000;
constexpr uint32_t CHECK = CHILD | 0x00010000 | 0x3;
constexpr uint32_t GROUP = CHILD | 0x7;
constexpr uint32_t LABEL = CHILD | 0x00020000;
constexpr uint32_t NUMBER = CHILD | 0x00800000 | 0x00010000 | 0x2000 | 0x0080;
constexpr uint32_t SPIN = CHILD | 0x2 | 0x4 | 0x10 | 0x20;
constexpr uint32_t PATH = CHILD | 0x00800000 | 0x00010000 | 0x0080;

// The 26 controls in template order, the same count the header declares.
const std::vector<Expected> CONTROLS = {
    {1, 0x80, PUSH, 0, 168, 174, 38, 14, u"OK"},
    {2, 0x80, PUSH, 0, 216, 174, 38, 14, u"キャンセル"},
    {1001, 0x80, CHECK, 0, 12, 18, 42, 10, u"MMXを使う"},
    {1002, 0x80, CHECK, 0, 60, 18, 66, 10, u"SSE2（整数）を使う"},
    {-1, 0x80, GROUP, 0, 6, 6, 126, 30, u"変換とコピーの設定"},
    {1009, 0x81, NUMBER, 0, 228, 18, 24, 12, u""},
    {1010, 0, SPIN, 0, 240, 18, 9, 14, u""},
    {-1, 0x82, LABEL, 0, 144, 19, 72, 8, u"バッファサイズ（YC48相当）"},
    {-1, 0x80, GROUP, 0, 138, 6, 120, 30, u"先読み"},
    {1005, 0x80, CHECK, 0, 12, 54, 165, 10,
     u"有効にする（クライアント待ちに入った時点で実行します）"},
    {1007, 0x81, PATH, 0x10, 60, 72, 192, 14, u""},
    {1008, 0x81, PATH, 0x10, 60, 90, 192, 14, u""},
    {-1, 0x82, LABEL, 0, 12, 75, 43, 8, u"作業ディレクトリ"},
    {-1, 0x82, LABEL, 0, 18, 93, 36, 8, u"コマンドライン"},
    {-1, 0x82, LABEL, 0, 18, 120, 34, 8, u"（置換の例）"},
    {-1, 0x82, LABEL, 0, 18, 132, 84, 8, u"出力ファイル：C:\\dir\\out.avu\n"},
    {-1, 0x82, LABEL, 0, 18, 144, 77, 8, u"作業ディレクトリ：C:\\WORK"},
    {-1, 0x82, LABEL, 0, 108, 120, 60, 8, u"%F > C:\\dir\\out.avu"},
    {-1, 0x82, LABEL, 0, 108, 132, 53, 8, u"%R > C:\\dir\\out"},
    {-1, 0x82, LABEL, 0, 108, 144, 36, 8, u"%P > C:\\dir"},
    {-1, 0x82, LABEL, 0, 174, 120, 35, 8, u"%f > out.avu"},
    {-1, 0x82, LABEL, 0, 174, 132, 24, 8, u"%r > out"},
    {-1, 0x82, LABEL, 0, 174, 144, 48, 8, u"%W > C:\\WORK"},
    {-1, 0x82, LABEL, 0, 228, 120, 19, 8, u"%% > %"},
    {-1, 0x80, GROUP, 0, 12, 108, 240, 54, u"コマンドラインでの文字の置き換え"},
    {-1, 0x80, GROUP, 0, 6, 42, 252, 126, u"プログラムの実行"},
};

TEST(DialogTemplate, HeaderReadsBackAsTheDialog) {
    const DialogTemplateBytes bytes = settings_dialog_template();
    Reader r(bytes.data, bytes.size);
    EXPECT_EQ(r.word(), 1);       // dlgVer
    EXPECT_EQ(r.word(), 0xFFFF);  // extended
    EXPECT_EQ(r.dword(), 0u);     // help id
    EXPECT_EQ(r.dword(), 0u);     // no extended style
    // WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SYSMODAL | DS_SETFONT
    EXPECT_EQ(r.dword(), 0x80000000u | 0x10000000u | 0x00C00000u | 0x02u | 0x40u);
    // The control count, which must equal CONTROLS.size().
    EXPECT_EQ(r.word(), 26);
    // x, y, width and height in dialog units, read as signed.
    EXPECT_EQ(static_cast<short>(r.word()), 0);
    EXPECT_EQ(static_cast<short>(r.word()), 0);
    EXPECT_EQ(static_cast<short>(r.word()), 263);
    EXPECT_EQ(static_cast<short>(r.word()), 195);
    EXPECT_EQ(r.word(), 0);  // no menu
    EXPECT_EQ(r.word(), 0);  // default dialog class
    EXPECT_EQ(r.text(), u"vesk_srv の設定");
    EXPECT_EQ(r.word(), 9);    // points
    EXPECT_EQ(r.word(), 400);  // weight
    // Italic and charset are one byte each, which is why the next test skips them together as a
    // single word.
    EXPECT_EQ(r.byte(), 0);    // not italic
    EXPECT_EQ(r.byte(), 128);  // SHIFTJIS_CHARSET
    EXPECT_EQ(r.text(), u"MS UI Gothic");
}

TEST(DialogTemplate, ControlsReadBackInTemplateOrder) {
    const DialogTemplateBytes bytes = settings_dialog_template();
    Reader r(bytes.data, bytes.size);
    // Skip the header: 26 bytes of fixed fields, menu, class, title, font.
    for (int i = 0; i < 15; ++i) r.word();
    r.text();
    // Point size, weight, and the italic and charset bytes, followed by the typeface.
    for (int i = 0; i < 3; ++i) r.word();
    r.text();
    for (size_t i = 0; i < CONTROLS.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i + 1));
        const Expected& c = CONTROLS[i];
        // Aligning before each control also skips any padding after the font name or after the
        // previous control.
        r.align(4);
        EXPECT_EQ(r.dword(), 0u);  // help id
        EXPECT_EQ(r.dword(), c.ex_style);
        EXPECT_EQ(r.dword(), c.style);
        EXPECT_EQ(static_cast<short>(r.word()), c.x);
        EXPECT_EQ(static_cast<short>(r.word()), c.y);
        EXPECT_EQ(static_cast<short>(r.word()), c.width);
        EXPECT_EQ(static_cast<short>(r.word()), c.height);
        EXPECT_EQ(static_cast<int>(r.dword()), c.id);
        // 0xFFFF marks a class given by ordinal; otherwise the class is a name string.
        if (c.class_ordinal != 0) {
            EXPECT_EQ(r.word(), 0xFFFF);
            EXPECT_EQ(r.word(), c.class_ordinal);
        } else {
            EXPECT_EQ(r.text(), u"msctls_updown32");
        }
        EXPECT_EQ(r.text(), c.text);
        EXPECT_EQ(r.word(), 0);  // no creation data
    }
    // After the last control's creation-data word the template ends, with no padding.
    EXPECT_EQ(r.position(), bytes.size) << "nothing follows the last control";
}

// The caller keeps at + 1, or at + 3 for dword_at, within the file.
uint16_t word_at(const std::string& file, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1])
                                                                      << 8);
}
uint32_t dword_at(const std::string& file, size_t at) {
    return word_at(file, at) | static_cast<uint32_t>(word_at(file, at + 2)) << 16;
}

TEST(DialogTemplate, ResourceFileCarriesTheSameBytesAsDialog102Japanese) {
    const std::string path =
        ::testing::TempDir() + "dialog_test-" + std::to_string(getpid()) + ".res";
    // The path is single-quoted for the shell that std::system runs.
    const std::string command = std::string(WRITE_DIALOG_RES) + " '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is removed as soon as it has been read, before any expectation can stop the test.
    std::remove(path.c_str());
    const DialogTemplateBytes bytes = settings_dialog_template();
    // Two 32-byte entry headers come before the dialog data.
    ASSERT_GE(file.size(), 64u + bytes.size);
    // The empty entry that opens a 32-bit .res file.
    EXPECT_EQ(dword_at(file, 0), 0u);
    // Data size 0 and header size 32; type and name are both ordinal 0, each after a 0xFFFF
    // marker.
    EXPECT_EQ(dword_at(file, 4), 32u);
    EXPECT_EQ(dword_at(file, 8), 0x0000FFFFu);
    EXPECT_EQ(dword_at(file, 12), 0x0000FFFFu);
    // The dialog: RT_DIALOG (5), name 102, language 1041.
    EXPECT_EQ(dword_at(file, 32), bytes.size);
    // The second header starts at 32 and has the same layout: data size, header size, then type
    // and name as 0xFFFF followed by an ordinal.
    EXPECT_EQ(dword_at(file, 36), 32u);
    EXPECT_EQ(word_at(file, 40), 0xFFFF);
    EXPECT_EQ(word_at(file, 42), 5);
    EXPECT_EQ(word_at(file, 44), 0xFFFF);
    EXPECT_EQ(word_at(file, 46), 102);
    // After the name come the data version at 48 and the memory flags at 52, so the language word
    // is at 54.
    EXPECT_EQ(word_at(file, 54), 1041);
    // The data starts at 64, right after its header, and must match the template byte for byte.
    EXPECT_EQ(file.compare(64, bytes.size, reinterpret_cast<const char*>(bytes.data), bytes.size),
              0);
    // Entries are padded to 4 bytes, so the file's length is a multiple of 4.
    EXPECT_EQ(file.size() % 4, 0u);
}

}  // namespace
