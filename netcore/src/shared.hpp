// Small pieces that more than one module of the core needs alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "netcore/model.hpp"

namespace netcore::shared {

// libsodium's strict Base64 decoding in `variant` (one of sodium_base64_VARIANT_*):
// none for any text that is not exactly one encoding, bytes above 0x7F included.
std::optional<std::vector<unsigned char>> base64_decode_strict(std::string_view text, int variant);

// Puts `profile` in the place of the one with its id, or at the end.
void replace_or_append(std::vector<Profile>& profiles, const Profile& profile);

}  // namespace netcore::shared
