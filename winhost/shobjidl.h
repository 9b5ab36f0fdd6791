// The shell's and COM's slice of the stand-in: see shlobj.h.
#pragma once
#include "shlobj.h"
