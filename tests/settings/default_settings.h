// The settings a freshly loaded plug-in holds, checked alike for the record
// linked into the tests and for the block the built plug-in hands out.
#pragma once

#include <gtest/gtest.h>

#include "settings/server_settings.h"

inline void expect_default_settings(const ServerSettings& settings) {
    EXPECT_EQ(settings.buffer_count, 6);
    EXPECT_EQ(settings.run_command, 0);
    EXPECT_EQ(settings.use_sse2, 1);
    EXPECT_EQ(settings.use_mmx, 1);
    EXPECT_EQ(settings.work_dir[0], '\0');
    EXPECT_EQ(settings.command_line[0], '\0');
    EXPECT_EQ(settings.reserved, 0);
}
