/*
 * Passes the command line to GatewickMain and exits with its result.
 */
#include "service/entry.h"

int main(int argc, char* argv[]) { return GatewickMain(argc, argv); }
