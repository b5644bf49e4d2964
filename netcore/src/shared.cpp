#include "shared.hpp"

#include <sodium.h>

#include <algorithm>

namespace netcore::shared {

std::optional<std::vector<unsigned char>> base64_decode_strict(std::string_view text, int variant) {
  // libsodium 1.0.18 reads every byte above 0x7F as the last symbol of the alphabet.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; }))
    return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // Strict only with no characters to ignore and no end pointer: with an end pointer
  // libsodium stops at the first bad character and still reports success.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        variant) != 0 ||
      len > bytes.size()) {
    return std::nullopt;
  }
  bytes.resize(len);
  return bytes;
}

void replace_or_append(std::vector<Profile>& profiles, const Profile& profile) {
  auto same = std::ranges::find(profiles, profile.id, &Profile::id);
  if (same != profiles.end()) {
    *same = profile;
  } else {
    profiles.push_back(profile);
  }
}

}  // namespace netcore::shared
