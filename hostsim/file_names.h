// File-name resolution of the simulated host (host operation 16).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostsim {

inline constexpr int32_t kFileNameSize = 512;
// What host operation 16 writes for an empty text, and for a name that would
// not fit the caller's buffer: a name no file system opens.
inline constexpr char kUnopenableName[] = "";

// Resolution of a file pin's text as host operation 16 does it, into at most
// `size` bytes (terminator included): empty text, or a result that would not
// fit, gives kUnopenableName; an absolute name ("/...", "\...", "X:...") is
// kept; a relative one is joined to baseFolder. Answers what was written.
std::string resolveFileName(std::string_view text, std::string_view baseFolder, int32_t size);

}  // namespace hostsim
