// ReadPCXFile: not written yet; every file is refused.
#include "dibio.h"

extern "C" int ReadPCXFile(HWND /*window*/, HFILE /*file*/, HGLOBAL* /*out*/) { return 0; }
