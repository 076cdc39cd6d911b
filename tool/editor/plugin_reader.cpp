// Reads through a shipped client plug-in, exactly as an editor would: the
// table's func_open, func_info_get and func_read_video.
#include <cstring>

#include "common/format_table.h"
#include "common/host_interface.h"
#include "frame_readers.h"
#include "plugin_loader.h"

namespace {

// Reads a clip through a client plug-in's table: open loads the module, takes its table, opens the
// path and fills ClipInfo from the plug-in's bitmap header; read then asks func_read_video for
// each frame.
class PluginReader final : public FrameReader {
  public:
    PluginReader(std::string directory, std::string file_name)
        : directory_(std::move(directory)), file_name_(std::move(file_name)) {}
    ~PluginReader() override {
        // Only a handle that func_open gave is closed; a failed open leaves it null.
        if (handle_ != nullptr) table_->func_close(handle_);
    }

    bool open(const std::string& path, std::string& error) override {
        if (!module_.load(directory_, file_name_, error)) return false;
        auto get_table =
            reinterpret_cast<GetInputPluginTableFunction>(module_.symbol("GetInputPluginTable"));
        table_ = get_table != nullptr ? get_table() : nullptr;
        if (table_ == nullptr || table_->func_open == nullptr) {
            error = module_.path() + " is not an input plug-in";
            return false;
        }
        // func_open takes a non-const char pointer, so the path is passed from a local copy rather
        // than from the caller's string.
        std::string file = path;
        handle_ = table_->func_open(file.data());
        if (handle_ == nullptr) {
            // An input plug-in's open tells its host nothing but null.
            error = "cannot open " + path + " through " + file_name_ +
                    " (the plug-in does not say why; without --through-plugin vesk read does)";
            return false;
        }
        INPUT_INFO input{};
        if (!table_->func_info_get(handle_, &input) || input.format == nullptr) {
            error = "the plug-in gave no information about " + path;
            return false;
        }
        const BITMAPINFOHEADER& bitmap = *input.format;
        info_.width = bitmap.biWidth;
        info_.height = bitmap.biHeight;
        // The row pitch is the image size divided by the height: a 1920x1080 header with
        // biSizeImage 6220800 gives 5760 bytes a row; a height of 0 or below gives 0.
        info_.pitch =
            bitmap.biHeight > 0 ? static_cast<int32_t>(bitmap.biSizeImage / bitmap.biHeight) : 0;
        info_.frame_count = input.n;
        info_.rate = input.rate;
        info_.scale = input.scale;
        info_.frame_bytes = bitmap.biSizeImage;
        return true;
    }

    const ClipInfo& info() const override { return info_; }

    bool read(int32_t frame, uint8_t* buffer) override {
        const int bytes = table_->func_read_video(handle_, frame, buffer);
        // A short read fails as surely as an error: the byte count must equal the frame size the
        // header gave.
        return bytes > 0 && static_cast<uint32_t>(bytes) == info_.frame_bytes;
    }

  private:
    std::string directory_;
    std::string file_name_;
    PluginModule module_;
    INPUT_PLUGIN_TABLE* table_ = nullptr;
    INPUT_HANDLE handle_ = nullptr;
    ClipInfo info_;
};

}  // namespace

std::unique_ptr<FrameReader> make_plugin_reader(const std::string& plugin_directory,
                                                int32_t format) {
    // The module's file name is the format's client plug-in, looked up from its code.
    return std::make_unique<PluginReader>(plugin_directory, find_format(format)->client_plugin);
}
