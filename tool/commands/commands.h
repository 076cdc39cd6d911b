// The subcommands of the `vesk` tool. Each returns the process's exit code.
#pragma once

int run_serve(int argc, char** argv);
int run_read(int argc, char** argv);
int run_config(int argc, char** argv);
