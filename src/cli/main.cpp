/*
 * Passes the arguments on; the result becomes the exit status.
 */
#include "cli/startup.hpp"

int main(int argc, char** argv) { return tavik::cli::run_main_runtime(argc, argv); }
