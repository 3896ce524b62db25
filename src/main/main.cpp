/*
 * Hands the process arguments to shell_main, which does not return here.
 */
#include "main/shell_main.hpp"

int main(int argc, char** argv) { kelto::shell_main(argc, argv); }
