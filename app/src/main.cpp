/*
 * Passes every argument, including the program name, to process_main and returns its code.
 */
#include "torvane/entry.hpp"

int main(int argc, char** argv) { return torvane::process_main({argv, argv + argc}); }
