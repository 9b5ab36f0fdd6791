/*
 * Forwards to GatewickMain, whose result becomes the process exit code.
 */
#include "service/service.h"

int main(int argc, char* argv[]) { return GatewickMain(argc, argv); }
