/*
 * Implements the argument reading that commands share. ArgumentWalker steps through argv from
 * index 1: done consumes a lone "--", and next splits "--name=value" into a name and an inline
 * value. value, take_flag and take_value then handle the current option's value. Callers check
 * done before each next, because next reads argv_[index_] without a bound check.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/platform/tool_messages.h"

int end_before_running(ParseResult result, const char* command, const std::string& error,
                       void (*print_usage)(FILE* out)) {
    // Help prints the usage to standard output and exits 0; Error is reported through
    // command_error with exit code 2.
    if (result == ParseResult::Error) return command_error(command, error, EXIT_BAD_USAGE);
    print_usage(stdout);
    return 0;
}

bool parse_whole_number(const char* text, long long low, long long high, long long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtoll sets errno only on failure (ERANGE on overflow), so it must be cleared first to tell
    // a real failure apart.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // Trailing text fails ("12x"); leading whitespace and a sign pass, since strtoll accepts them
    // ("+5" reads as 5).
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ArgumentWalker::done() {
    if (!only_paths_ && index_ < argc_ && std::strcmp(argv_[index_], "--") == 0) {
        only_paths_ = true;
        ++index_;
    }
    return index_ >= argc_;
}

const std::string& ArgumentWalker::next() {
    const char* current = argv_[index_++];
    inline_value_.clear();
    has_inline_value_ = false;
    // A lone "-" is a path (standard output), as is every argument after "--".
    is_option_ = !only_paths_ && current[0] == '-' && current[1] != '\0';
    // Only long options split at '='; "-o=x" keeps its whole text as the name.
    if (is_option_ && std::strncmp(current, "--", 2) == 0) {
        if (const char* equals = std::strchr(current, '=')) {
            name_.assign(current, static_cast<size_t>(equals - current));
            inline_value_ = equals + 1;
            has_inline_value_ = true;
            return name_;
        }
    }
    name_ = current;
    return name_;
}

const char* ArgumentWalker::value() {
    if (has_inline_value_) return inline_value_.c_str();
    if (index_ >= argc_) return nullptr;
    // A separate value consumes the next argument whatever it looks like, so "--buffers --show"
    // takes "--show" as the value.
    return argv_[index_++];
}

bool ArgumentWalker::take_flag(bool& field, std::string& error) {
    if (has_inline_value_) {
        error = "option " + name_ + " takes no value";
        return false;
    }
    field = true;
    return true;
}

const char* ArgumentWalker::take_value(std::string& error) {
    const char* text = value();
    if (text == nullptr) error = "option " + name_ + " needs a value";
    return text;
}
