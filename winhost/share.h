// Host stand-in for the C runtime's shared-open call. Only _SH_DENYRW is
// honoured exactly: the file is locked exclusively (flock) for as long as it
// stays open, so a second open of it, from this process or another, fails as
// it does on Windows. Every other share mode takes a shared lock: it fails
// while another holds the file exclusively, and never keeps others out.
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

FILE* _fsopen(const char* path, const char* mode, int share_flag);
