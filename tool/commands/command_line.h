// What the tool's commands share in reading their arguments: one walk over
// them, one result, one way to report a command line that cannot be used.
#pragma once

#include <cstdio>
#include <string>

// How reading a command's options ended.
enum class ParseResult {
    Run,    // the options are complete: go on
    Help,   // --help was asked for: print the usage and exit 0
    Error,  // the error text says what is wrong: report it and exit 2
};

constexpr int EXIT_BAD_USAGE = 2;

// Ends a command whose options did not say Run: its usage on standard output
// for Help, "vesk <command>: <error>" on standard error for Error; the exit
// code.
int end_before_running(ParseResult result, const char* command, const std::string& error,
                       void (*print_usage)(FILE* out));

// A whole decimal number in [low, high], nothing before or after it.
bool parse_whole_number(const char* text, long long low, long long high, long long& value);

// Walks the arguments after the command's name (argv[0]); an option's value
// may follow as the next argument or after '=' (--frames=10). "--" ends the
// options: everything after it is a path.
class ArgumentWalker {
  public:
    ArgumentWalker(int argc, char** argv) : argc_(argc), argv_(argv) {}
    // True when no argument is left (a "--" is taken here).
    bool done();
    // The next argument's name (the part before any '=').
    const std::string& next();
    // True when the last argument is an option rather than a path.
    bool is_option() const { return is_option_; }
    // The option's value, or null when it is missing.
    const char* value();
    bool has_inline_value() const { return has_inline_value_; }
    // For an option that takes no value: sets `field`, or says in `error`
    // that a value was given and answers false.
    bool take_flag(bool& field, std::string& error);
    // The option's value, or null with `error` saying it is missing.
    const char* take_value(std::string& error);

  private:
    int argc_;
    char** argv_;
    int index_ = 1;
    bool only_paths_ = false;
    bool is_option_ = false;
    std::string name_;
    std::string inline_value_;
    bool has_inline_value_ = false;
};
