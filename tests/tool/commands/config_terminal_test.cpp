// `vesk config` at a terminal, as a user meets it: the tool runs on a
// pseudo-terminal (echo, line discipline and all) and the test types its
// answers at the prompts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PROMPT_TIMEOUT = std::chrono::seconds(60);

// A program on the slave side of a pseudo-terminal; the test holds the master.
class Terminal {
  public:
    ~Terminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool start(const std::vector<std::string>& argv, const std::string& environment) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* slave_name = ptsname(master_);
        if (slave_name == nullptr) return false;
        const std::string slave_path = slave_name;
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // The child: a session of its own whose terminal is the slave.
            setsid();
            const int slave = open(slave_path.c_str(), O_RDWR);
            if (slave < 0) _exit(126);
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            if (slave > 2) close(slave);
            close(master_);
            putenv(const_cast<char*>(environment.c_str()));
            execv(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // Reads until `text` appears after what earlier calls consumed; what came
    // up to and including it is returned in `got`. False at the end of the
    // output or after the time-out.
    bool read_until(const std::string& text, std::string& got) {
        const auto deadline = Clock::now() + PROMPT_TIMEOUT;
        for (;;) {
            const size_t at = seen_.find(text, consumed_);
            if (at != std::string::npos) {
                got = seen_.substr(consumed_, at + text.size() - consumed_);
                consumed_ = at + text.size();
                return true;
            }
            if (!read_some(deadline)) {
                got = seen_.substr(consumed_);
                return false;
            }
        }
    }

    bool type(const std::string& line) {
        const std::string bytes = line + "\n";
        return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Reads the rest of the output and waits for the exit; its code, or -1.
    int wait_exit(std::string& rest) {
        const auto deadline = Clock::now() + PROMPT_TIMEOUT;
        while (read_some(deadline)) {
        }
        rest = seen_.substr(consumed_);
        consumed_ = seen_.size();
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            poll(nullptr, 0, 20);  // the output has ended; the exit follows at once
        }
        return -1;
    }

  private:
    // One read, waiting until the deadline; false at the end of the output
    // (EIO once the slave is closed) or at the deadline.
    bool read_some(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
    size_t consumed_ = 0;
};

TEST(ConfigTerminalTest, TheFormLabelsEachBoxInEnglishAndHelpListsTheKeys) {
    const test_support::ScratchDirectory config_dir;
    const std::string environment = "VESK_CONFIG_DIR=" + config_dir.path();
    Terminal terminal;
    ASSERT_TRUE(terminal.start({VESK_TOOL, "config"}, environment));

    std::string form;
    ASSERT_TRUE(terminal.read_until("\n> ", form)) << form;
    // Each box on the line of its caption, in English and in the dialog's words.
    for (const char* line :
         {"  5  buffers, in YC48-sized frames (バッファサイズ（YC48相当）): [6]  (digits only)\r\n",
          "  8  working directory (作業ディレクトリ): []  (accepts dropped files)\r\n",
          "  9  command line (コマンドライン): []  (accepts dropped files)\r\n",
          "  3  [x] use MMX (MMXを使う)\r\n"})
        EXPECT_NE(form.find(line), std::string::npos) << line << form;

    // help and ? list the commands and every control's number by its English
    // name, and the form is not drawn again over the list.
    for (const char* asked : {"help", "?"}) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(terminal.type(asked));
        std::string help;
        ASSERT_TRUE(terminal.read_until("\n> ", help)) << help;
        for (const char* key :
             {"  ok | cancel", "  clear N", "  1   OK\r\n", "  2   Cancel\r\n",
              "  5   buffers, in YC48-sized frames\r\n", "  6   up/down arrows of 5\r\n",
              "  8   working directory\r\n", "  9   command line\r\n"})
            EXPECT_NE(help.find(key), std::string::npos) << key << help;
        EXPECT_EQ(help.find("=="), std::string::npos) << help;
    }

    // A box typed into by its number shows the text on its own line.
    ASSERT_TRUE(terminal.type("8 /work dir"));
    std::string after;
    ASSERT_TRUE(terminal.read_until("\n> ", after)) << after;
    EXPECT_NE(after.find("  8  working directory (作業ディレクトリ): [/work dir]"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("  9  command line (コマンドライン): []"), std::string::npos) << after;

    ASSERT_TRUE(terminal.type("ok"));
    std::string rest;
    EXPECT_EQ(terminal.wait_exit(rest), 0) << rest;
    EXPECT_NE(rest.find("vesk config: stored in"), std::string::npos) << rest;
    EXPECT_NE(test_support::read_file(config_dir / "vesk_srv.settings").find("/work dir"),
              std::string::npos);
}

}  // namespace
