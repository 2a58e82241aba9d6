// Putting pages of a mapping into the page tables ahead of their readers.
#pragma once

#include <cstdint>

namespace dibio {

// Asks the system to map in the pages of [from, to) of a mapped file now,
// from the calling thread. Advice only: where the system does not take it,
// the pages are faulted in when they are read, as always.
void PrefaultPages(const uint8_t* from, const uint8_t* to);

}  // namespace dibio
