// A shared library that exports no plug-in table, for the tool's error path.
extern "C" __attribute__((visibility("default"))) int vesk_not_a_plugin(void) {
    return 0;
}
