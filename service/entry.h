// The process entry of gatewicksrv.exe.
#pragma once

// "install" / "uninstall" (any letter case, further arguments ignored) talk to
// the service control manager (service/install.h); anything else hands the
// service table to the dispatcher. Returns the process exit code.
int GatewickMain(int argc, char* argv[]);
