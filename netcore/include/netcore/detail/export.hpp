// What only the export module, its tests and its benchmark use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "netcore/export.hpp"

namespace netcore {

// The reference library's call that derive_key makes for every shape libsodium does
// not take, with a secret key and associated data (empty for derive_key). Exists for
// the published test vectors that use both.
Result<SecretKey> derive_key_keyed(std::string_view password, std::span<const unsigned char> salt,
                                   std::span<const unsigned char> secret, std::span<const unsigned char> ad,
                                   std::uint32_t m_kib, std::uint32_t t, std::uint32_t p);

}  // namespace netcore
