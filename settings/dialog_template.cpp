// Dialog 102, written once as a table and turned into DLGTEMPLATEEX bytes by
// the compiler. The strings are UTF-16 literals, so the bytes do not depend on
// the execution character set the module is compiled with.
#include "dialog_template.h"

#include <array>

namespace {

// Predefined control classes are stored as ordinals.
constexpr WORD CLASS_BUTTON = 0x0080;
constexpr WORD CLASS_EDIT = 0x0081;
constexpr WORD CLASS_STATIC = 0x0082;
constexpr const char16_t UPDOWN_CLASS_NAME[] = u"msctls_updown32";

struct DialogItem {
    int id;              // -1: never addressed by the code
    WORD class_ordinal;  // 0: the class is named by `class_name`
    const char16_t* class_name;
    DWORD style;
    DWORD ex_style;
    short x, y, width, height;  // dialog units
    const char16_t* text;
};

constexpr DWORD CONTROL = WS_CHILD | WS_VISIBLE;
constexpr DWORD PUSH_BUTTON = CONTROL | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD CHECK_BOX = CONTROL | BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD GROUP_BOX = CONTROL | BS_GROUPBOX;
constexpr DWORD LABEL = CONTROL | SS_LEFT | WS_GROUP;
constexpr DWORD NUMBER_BOX = CONTROL | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL;
constexpr DWORD SPIN = CONTROL | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;
constexpr DWORD PATH_BOX = CONTROL | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;

// Template order is also the tab order; the spin's buddy is the control before it.
constexpr DialogItem ITEMS[] = {
    {IDOK, CLASS_BUTTON, nullptr, PUSH_BUTTON, 0, 168, 174, 38, 14, u"OK"},
    {IDCANCEL, CLASS_BUTTON, nullptr, PUSH_BUTTON, 0, 216, 174, 38, 14, u"キャンセル"},
    {ID_USE_MMX, CLASS_BUTTON, nullptr, CHECK_BOX, 0, 12, 18, 42, 10, u"MMXを使う"},
    {ID_USE_SSE2, CLASS_BUTTON, nullptr, CHECK_BOX, 0, 60, 18, 66, 10, u"SSE2（整数）を使う"},
    {-1, CLASS_BUTTON, nullptr, GROUP_BOX, 0, 6, 6, 126, 30, u"変換とコピーの設定"},
    {ID_BUFFER_COUNT, CLASS_EDIT, nullptr, NUMBER_BOX, 0, 228, 18, 24, 12, u""},
    {ID_BUFFER_SPIN, 0, UPDOWN_CLASS_NAME, SPIN, 0, 240, 18, 9, 14, u""},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 144, 19, 72, 8, u"バッファサイズ（YC48相当）"},
    {-1, CLASS_BUTTON, nullptr, GROUP_BOX, 0, 138, 6, 120, 30, u"先読み"},
    {ID_RUN_COMMAND, CLASS_BUTTON, nullptr, CHECK_BOX, 0, 12, 54, 165, 10,
     u"有効にする（クライアント待ちに入った時点で実行します）"},
    {ID_WORK_DIR, CLASS_EDIT, nullptr, PATH_BOX, WS_EX_ACCEPTFILES, 60, 72, 192, 14, u""},
    {ID_COMMAND_LINE, CLASS_EDIT, nullptr, PATH_BOX, WS_EX_ACCEPTFILES, 60, 90, 192, 14, u""},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 12, 75, 43, 8, u"作業ディレクトリ"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 18, 93, 36, 8, u"コマンドライン"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 18, 120, 34, 8, u"（置換の例）"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 18, 132, 84, 8, u"出力ファイル：C:\\dir\\out.avu\n"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 18, 144, 77, 8, u"作業ディレクトリ：C:\\WORK"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 108, 120, 60, 8, u"%F > C:\\dir\\out.avu"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 108, 132, 53, 8, u"%R > C:\\dir\\out"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 108, 144, 36, 8, u"%P > C:\\dir"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 174, 120, 35, 8, u"%f > out.avu"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 174, 132, 24, 8, u"%r > out"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 174, 144, 48, 8, u"%W > C:\\WORK"},
    {-1, CLASS_STATIC, nullptr, LABEL, 0, 228, 120, 19, 8, u"%% > %"},
    {-1, CLASS_BUTTON, nullptr, GROUP_BOX, 0, 12, 108, 240, 54,
     u"コマンドラインでの文字の置き換え"},
    {-1, CLASS_BUTTON, nullptr, GROUP_BOX, 0, 6, 42, 252, 126, u"プログラムの実行"},
};
static_assert(sizeof ITEMS / sizeof ITEMS[0] == 26);

constexpr DWORD DIALOG_STYLE = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_SYSMODAL | DS_SETFONT;
constexpr const char16_t DIALOG_CAPTION[] = u"vesk_srv の設定";
constexpr const char16_t FONT_FACE[] = u"MS UI Gothic";
constexpr WORD FONT_POINTS = 9;
constexpr WORD FONT_WEIGHT = 400;
constexpr BYTE FONT_ITALIC = 0;
constexpr BYTE FONT_CHARSET = 128;  // SHIFTJIS_CHARSET
constexpr short DIALOG_X = 0, DIALOG_Y = 0, DIALOG_WIDTH = 263, DIALOG_HEIGHT = 195;

// Writes little-endian values; with no buffer it only counts, so the same
// code gives the size and the bytes.
struct ByteWriter {
    uint8_t* out = nullptr;
    size_t size = 0;

    constexpr void byte(unsigned value) {
        if (out != nullptr) out[size] = static_cast<uint8_t>(value);
        ++size;
    }
    constexpr void word(unsigned value) {
        byte(value & 0xFF);
        byte((value >> 8) & 0xFF);
    }
    constexpr void dword(uint32_t value) {
        word(value & 0xFFFF);
        word(value >> 16);
    }
    constexpr void text(const char16_t* value) {
        for (; *value != 0; ++value) word(*value);
        word(0);
    }
    constexpr void align(size_t boundary) {
        while (size % boundary != 0) byte(0);
    }
};

constexpr void write_template(ByteWriter& w) {
    w.word(1);       // dlgVer
    w.word(0xFFFF);  // signature of the extended template
    w.dword(0);      // helpID
    w.dword(0);      // exStyle
    w.dword(DIALOG_STYLE);
    w.word(sizeof ITEMS / sizeof ITEMS[0]);
    w.word(static_cast<uint16_t>(DIALOG_X));
    w.word(static_cast<uint16_t>(DIALOG_Y));
    w.word(static_cast<uint16_t>(DIALOG_WIDTH));
    w.word(static_cast<uint16_t>(DIALOG_HEIGHT));
    w.word(0);  // no menu
    w.word(0);  // the default dialog class
    w.text(DIALOG_CAPTION);
    w.word(FONT_POINTS);
    w.word(FONT_WEIGHT);
    w.byte(FONT_ITALIC);
    w.byte(FONT_CHARSET);
    w.text(FONT_FACE);
    for (const DialogItem& item : ITEMS) {
        w.align(4);
        w.dword(0);  // helpID
        w.dword(item.ex_style);
        w.dword(item.style);
        w.word(static_cast<uint16_t>(item.x));
        w.word(static_cast<uint16_t>(item.y));
        w.word(static_cast<uint16_t>(item.width));
        w.word(static_cast<uint16_t>(item.height));
        w.dword(static_cast<uint32_t>(item.id));
        if (item.class_name != nullptr) {
            w.text(item.class_name);
        } else {
            w.word(0xFFFF);
            w.word(item.class_ordinal);
        }
        w.text(item.text);
        w.word(0);  // no creation data
    }
}

constexpr size_t template_size() {
    ByteWriter counter;
    write_template(counter);
    return counter.size;
}

constexpr size_t TEMPLATE_SIZE = template_size();

constexpr std::array<uint8_t, TEMPLATE_SIZE> build_template() {
    std::array<uint8_t, TEMPLATE_SIZE> bytes{};
    ByteWriter writer{bytes.data(), 0};
    write_template(writer);
    return bytes;
}

// WORD alignment inside the template is relative to its start; a resource's
// data is DWORD-aligned wherever it is placed.
alignas(4) constexpr std::array<uint8_t, TEMPLATE_SIZE> TEMPLATE_BYTES = build_template();

}  // namespace

DialogTemplateBytes settings_dialog_template() {
    return {TEMPLATE_BYTES.data(), TEMPLATE_BYTES.size()};
}
