// The child side of the multi-process serving tests.
//
// Role "serve": exports $VESK_SPINE_SAVEFILE with func_output. On the first
// func_is_abort it prints "waiting <window>" (the window from the header, as
// a client finds it); each later func_is_abort answers TRUE once a line
// "abort" has arrived on its standard input (the test then posts a message to
// the window to wake WaitMessage). After func_output it prints
// "returned <result> window_gone <0|1> class_gone <0|1>" and stays until its
// standard input closes, so the test can look for leftovers while it lives.
#pragma once

int run_child_role(const char* role);
