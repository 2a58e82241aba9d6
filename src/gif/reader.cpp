// ReadGIFFile: not written yet; every file is refused.
#include "dibio.h"

extern "C" int ReadGIFFile(int /*ignored*/, HFILE /*file*/, HGLOBAL* /*out*/) { return 0; }
