#pragma once

#include <cstddef>

// How many descriptors this process has open, as /proc/self/fd lists them (the listing's own
// descriptor and its two dot entries included, so compare counts taken the same way: a count
// that grows across a call is a descriptor the call left open). 0 when /proc cannot be read.
size_t openDescriptors();
