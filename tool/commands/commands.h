// The commands room of the `vesk` tool: `serve`, `read` and `config`, each
// with its options parsed in one place (*_options.cpp, command_line.h) and its
// run, which ties the other rooms together: a serve takes a FrameSource from
// tool/input/ and exports it through the stand-in editor (tool/editor/); a
// read takes a FrameReader from the editor and writes through tool/output/;
// config plays the output plug-in's dialog. A new command is a run_* here and
// a word in main.cpp.
//
// The subcommands of the `vesk` tool. Each returns the process's exit code.
#pragma once

int run_serve(int argc, char** argv);
int run_read(int argc, char** argv);
int run_config(int argc, char** argv);
int run_info(int argc, char** argv);
