// WriteTIFFile: not written yet; every call is refused.
#include "dibio.h"

extern "C" int WriteTIFFile(int /*ignored*/, HFILE /*file*/, HGLOBAL /*picture*/, int /*compression*/) { return 0; }
