/*
 * Passes the command line to velkar::run and returns its result as the exit status.
 */
#include "lib.h"

int main(int argc, char** argv) { return velkar::run(argc, argv); }
