// Argon2id (version 0x13) for any number of lanes, on at most four threads.
#pragma once

#include <cstdint>
#include <span>

namespace netcore::argon2 {

struct Inputs {
  std::span<const unsigned char> password, salt, secret, ad;
  std::uint32_t m_kib = 0, t = 0, p = 0;
};

// Fills `out` (at least 4 bytes) with the tag of `in`, whose parameters are already
// checked. False when the memory cannot be had.
bool argon2id(std::span<unsigned char> out, const Inputs& in);

}  // namespace netcore::argon2
