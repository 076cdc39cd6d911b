#include "plugin_texts.h"

namespace {

struct PluginText {
    const char* text;     // as the plug-in shows it, UTF-8
    const char* english;  // for the tool's users
};

// Every text the output plug-in can show: its message boxes (serving run,
// command launch, configuration dialog) and the dialog's own captions. The
// client plug-ins show none.
constexpr PluginText PLUGIN_TEXTS[] = {
    // Opening a serving run.
    {"このファイル名は既に利用されています",
     "a file of this name is already being served, by another export or to a reader that still "
     "holds an earlier one"},
    {"このファイル名は既に利用中です",
     "a file of this name is already in use by another serving run"},
    // Starting the command when the server waits for a client.
    {"コマンドラインが空です", "the command line is empty"},
    {"コマンドラインが長すぎます", "the command line is too long: 2047 bytes at most, expanded"},
    {"コマンドが実行できませんでした", "the command could not be started"},
    {"出力ファイルのパスが長すぎます（767 バイトまで）",
     "the output file's path is too long for the command: 767 bytes at most"},
    {"出力ファイルの名前が長すぎます（拡張子を除いて 127 バイトまで）",
     "the output file's name is too long for the command: 127 bytes at most, without the "
     "extension"},
    {"出力ファイルの拡張子が長すぎます（7 バイトまで）",
     "the output file's extension is too long for the command: 7 bytes at most"},
    {"出力ファイルのパスに \" が含まれています",
     "the output file's path holds a \" and cannot be handed to the command"},
    // The configuration dialog: its message box, then its captions.
    {"コマンドが設定されていません", "no command line is set: the command cannot run without one"},
    {"vesk_srv の設定", "vesk_srv settings"},
    {"キャンセル", "Cancel"},
    {"変換とコピーの設定", "conversion and copying"},
    {"MMXを使う", "use MMX"},
    {"SSE2（整数）を使う", "use SSE2, integer"},
    {"先読み", "read-ahead"},
    {"バッファサイズ（YC48相当）", "buffers, in YC48-sized frames"},
    {"プログラムの実行", "running a command"},
    {"有効にする（クライアント待ちに入った時点で実行します）",
     "enabled: run the command when the server starts waiting for a client"},
    {"作業ディレクトリ", "working directory"},
    {"コマンドライン", "command line"},
    {"コマンドラインでの文字の置き換え", "replacements in the command line"},
    {"（置換の例）", "for example"},
    {"出力ファイル：C:\\dir\\out.avu", "output file: C:\\dir\\out.avu"},
    {"作業ディレクトリ：C:\\WORK", "working directory: C:\\WORK"},
};

}  // namespace

namespace {

std::string_view without_line_breaks_at_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

const char* plugin_text_in_english(std::string_view text) {
    text = without_line_breaks_at_end(text);
    for (const PluginText& known : PLUGIN_TEXTS)
        if (text == known.text) return known.english;
    return nullptr;
}

std::string plugin_text_for_user(std::string_view text) {
    text = without_line_breaks_at_end(text);
    const char* english = plugin_text_in_english(text);
    if (english == nullptr) return std::string(text);
    return std::string(english) + " (" + std::string(text) + ")";
}
