// The built plug-in as an editor loads it: its one export, the table's values
// and the settings defaults right after loading.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/host_interface.h"
#include "tests/settings/default_settings.h"
#include "settings/server_settings.h"

namespace {

class LoadedPlugin : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load, so an unresolved import fails here rather than
        // on a first call.
        handle_ = dlopen(VESK_SRV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto get_table =
            reinterpret_cast<GetOutputPluginTableFunction>(dlsym(handle_, "GetOutputPluginTable"));
        ASSERT_NE(get_table, nullptr);
        // The table lives inside the loaded library and stays usable only until TearDown's
        // dlclose.
        table_ = get_table();
        ASSERT_NE(table_, nullptr);
    }
    void TearDown() override {
        // A failed ASSERT in SetUp can leave handle_ null.
        if (handle_ != nullptr) dlclose(handle_);
    }

    void* handle_ = nullptr;
    OUTPUT_PLUGIN_TABLE* table_ = nullptr;
};

TEST_F(LoadedPlugin, TableHoldsTheOutputPluginValues) {
    EXPECT_EQ(table_->flag, 0);
    EXPECT_STREQ(table_->name, "Vesk Server");
    // Pairs of texts ended by an empty one.
    static const char filter[] = "AVUFile (*.avu)\0*.avu\0";
    // Using memcmp over sizeof filter also checks the closing pair of NULs, which EXPECT_STREQ
    // would stop before.
    EXPECT_EQ(std::memcmp(table_->filefilter, filter, sizeof filter), 0);
    EXPECT_NE(table_->information, nullptr);
    // The product and its version, nothing more.
    EXPECT_STREQ(table_->information, "vesk_srv version 0.5");
    EXPECT_EQ(table_->func_init, nullptr);
    EXPECT_EQ(table_->func_exit, nullptr);
    EXPECT_NE(table_->func_output, nullptr);
    EXPECT_NE(table_->func_config, nullptr);
    EXPECT_NE(table_->func_config_get, nullptr);
    EXPECT_NE(table_->func_config_set, nullptr);
    for (const int word : table_->reserve) EXPECT_EQ(word, 0);
}

TEST_F(LoadedPlugin, OnlyTheTableFunctionIsExported) {
    EXPECT_EQ(dlsym(handle_, "DllMain"), nullptr);
    // These are mangled C++ names of the table's functions. Finding neither shows that only the
    // table getter is exported.
    EXPECT_EQ(dlsym(handle_, "_Z11func_outputP11OUTPUT_INFO"), nullptr);
    EXPECT_EQ(dlsym(handle_, "_Z15func_config_getPvi"), nullptr);
}

TEST_F(LoadedPlugin, SettingsHoldTheDefaultsFromLoad) {
    // A null buffer still gets the same count as a full ServerSettings block.
    ASSERT_EQ(table_->func_config_get(nullptr, 0), 1800);
    ServerSettings block;
    // Any field the call left unwritten would keep 0xEE and fail expect_default_settings.
    std::memset(&block, 0xEE, sizeof block);
    ASSERT_EQ(table_->func_config_get(&block, sizeof block), 1800);
    expect_default_settings(block);
}

}  // namespace
