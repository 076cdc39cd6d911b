// A clip made by another program: ffmpeg's 4:2:2 test source, served by
// `vesk serve --input` and read back by `vesk read --format yuy2`, decodes to
// the same frames as the clip itself.
#include <gtest/gtest.h>

#include <sstream>

#include "process_support.h"

namespace {

// Only an exit status of 0 from the version query counts as installed; both of its output streams
// are discarded into /dev/null.
bool ffmpeg_installed() {
    return run_program({"ffmpeg", "-hide_banner", "-version"}, ms(30), "/dev/null", "/dev/null") ==
           0;
}

// The per-frame hashes of a framemd5 listing, without its comment lines.
std::vector<std::string> frame_hashes(const std::string& listing) {
    std::vector<std::string> hashes;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with '#' are framemd5 comments, and blank lines are skipped too so that
        // they add no empty hash.
        if (line.empty() || line[0] == '#') continue;
        // The hash is the field after the last comma. On a line with no comma, rfind gives npos,
        // npos + 1 wraps to 0, and the whole line is kept.
        const size_t comma = line.rfind(',');
        hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

TEST(FfmpegPeer, AServed422ClipReadsBackBitExact) {
    if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    ScratchDirectory dir;
    const std::string clip = dir / "clip.y4m", avu = unique_avu_file(dir), back = dir / "back.y4m",
                      err = dir / "err.txt";
    // The lavfi testsrc generator makes 20 frames of 320x240 at 25 fps, converted to planar 4:2:2
    // and written as a y4m stream. On failure the test stops and shows ffmpeg's stderr.
    ASSERT_EQ(run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=25", "-frames:v", "20", "-pix_fmt", "yuv422p",
                           "-f", "yuv4mpegpipe", clip},
                          ms(60), "", err),
              0)
        << read_file(err);

    ChildProcess server;
    server.output_file = "/dev/null";
    server.error_file = dir / "serve_err.txt";
    ASSERT_TRUE(server.start({VESK_TOOL_PATH, "serve", "--quiet", "--input", clip, avu}));
    // The announced avu file appearing is taken as the sign that the server is serving.
    ASSERT_TRUE(wait_for_file(avu, 30, &server))
        << "vesk serve --input did not start serving: " << read_file(dir / "serve_err.txt");
    const int read_status = run_program(
        {VESK_TOOL_PATH, "read", "--quiet", "--format", "yuy2", "-o", back, avu}, ms(60), "", err);
    // The server is waited on only after the read has ended, and it must exit with 0.
    EXPECT_EQ(server.wait_exit(ms(30)), 0) << read_file(dir / "serve_err.txt");
    ASSERT_EQ(read_status, 0) << read_file(err);

    std::vector<std::string> listings;
    // Both files go through the same framemd5 pass, so decoded frames are compared, not file
    // bytes.
    for (const std::string& file : {clip, back}) {
        const std::string md5 = file + ".framemd5";
        ASSERT_EQ(run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-f",
                               "framemd5", md5},
                              ms(60), "", err),
                  0)
            << read_file(err);
        listings.push_back(read_file(md5));
    }
    const std::vector<std::string> expected = frame_hashes(listings[0]);
    // The count 20 matches -frames:v above, so a short or empty listing fails here rather than
    // comparing equal to another empty one.
    EXPECT_EQ(expected.size(), 20u);
    EXPECT_EQ(frame_hashes(listings[1]), expected);
}

}  // namespace
