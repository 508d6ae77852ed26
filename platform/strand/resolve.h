#pragma once
// Host-name resolution on Strand's network thread, for callers that need
// every address of a name rather than one connection to it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace strand {

// Resolves `name` to its IPv4 addresses (network order, in the resolver's
// order, without repeats and without the broadcast address) and calls `done`
// with them on the network thread; empty when the name does not resolve.
// Dotted IPv4 text gives itself without a lookup; an empty name gives nothing.
// Never blocks the caller.
void ResolveName(const std::string& name, std::function<void(std::vector<uint32_t> addresses)> done);

}  // namespace strand
