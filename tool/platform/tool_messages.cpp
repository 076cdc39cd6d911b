#include "tool_messages.h"

#include <cstdio>

void say(const char* command, const std::string& message) {
    std::fprintf(stderr, "vesk %s: %s\n", command, message.c_str());
}

int command_error(const char* command, const std::string& message, int code) {
    say(command, message);
    return code;
}
