// The export file's reader: the Envelope (text reader, writer's round trip), its
// strict Base64, and open_export's checks in their order. The key is derived only
// where that is cheap or refused at once; a real import may ask for 1 GiB.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "netcore/export.hpp"
#include "support.hpp"

namespace {

using namespace netcore;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Strict Base64: what the plain reference decodes, and nothing else; so what
// decodes has one spelling.
std::optional<Bytes> decode_strict(std::string_view text) {
  auto bytes = base64_decode(text);
  const auto reference = fuzz::reference_base64_decode(text, fuzz::base64_standard, true);
  fuzz::check(bytes.has_value() == reference.has_value(), "Base64 decoding disagrees with RFC 4648", text);
  if (!bytes) return bytes;
  fuzz::check(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == *reference,
              "Base64 decodes to other bytes than RFC 4648 says", text);
  fuzz::check(base64_encode(*bytes) == text, "Base64 that decodes but is not canonical", text);
  return bytes;
}

void check_base64(std::string_view text) {
  decode_strict(text);
  const std::string encoded = base64_encode(bytes_of(text));
  fuzz::check(encoded == fuzz::reference_base64_encode(text, fuzz::base64_standard, true),
              "Base64 encodes otherwise than RFC 4648 says", encoded);
  const auto back = base64_decode(encoded);
  fuzz::check(back && std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) == text,
              "Base64 does not decode to what was encoded", encoded);
}

void check_invalid(const Result<std::vector<Profile>>& opened, std::string_view text, std::string_view why) {
  fuzz::check(!opened && opened.error() == CoreError::invalid(std::string(text)), why,
              opened ? "opened" : opened.error().debug());
}

void check_decrypt(const Result<std::vector<Profile>>& opened, std::string_view why) {
  fuzz::check(!opened && opened.error().is<CoreError::Decrypt>(), why,
              opened ? "opened" : opened.error().debug());
}

// Whether the derivation costs little or is refused before it starts.
bool cheap(const Kdf& kdf, std::size_t salt_size) {
  const bool refused = kdf.t == 0 || kdf.p == 0 || kdf.p >= 16777216 || kdf.m_kib < 8 ||
                       kdf.m_kib / 8 < kdf.p || salt_size < 8;
  return refused || (kdf.m_kib <= 64 && kdf.t <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_base64(text);

  const auto envelope = json::from_text<Envelope>(text);
  if (!envelope) {
    fuzz::without_position(fuzz::json_message(envelope.error()), text);
    check_decrypt(open_export(text, fuzz::export_password),
                  "a text that is no envelope opens otherwise than Decrypt");
    return 0;
  }

  // The file's layout: indented, read back equal, no final line break.
  const auto written = json::to_text(*envelope, json::Layout::Indented);
  fuzz::check(written.has_value(), "an envelope cannot be written");
  fuzz::check(!written->ends_with('\n'), "an envelope written with a final line break", *written);
  const auto back = json::from_text<Envelope>(*written);
  fuzz::check(back && *back == *envelope, "a written envelope reads back different", *written);

  const Kdf& kdf = envelope->kdf;
  const auto salt = decode_strict(kdf.salt);
  const auto nonce = decode_strict(envelope->nonce);
  const auto sealed = decode_strict(envelope->ciphertext);

  const bool known = envelope->format == "torvane-export" && envelope->version == 1 && kdf.alg == "argon2id";
  const bool in_range = kdf.m_kib <= 1048576 && kdf.t <= 10;
  const bool decodes = salt && nonce && sealed && nonce->size() == 24;
  if (known && in_range && decodes && !cheap(kdf, salt->size())) return 0;

  const auto opened = open_export(text, fuzz::export_password);
  if (!known) {
    check_invalid(opened, "formato de exportación no reconocido", "an unknown format opens otherwise");
  } else if (!in_range) {
    check_invalid(opened, "parámetros KDF fuera de rango", "KDF parameters out of range open otherwise");
  } else if (!decodes) {
    check_decrypt(opened, "bad Base64 or nonce opens otherwise than Decrypt");
  } else {
    // Opened (a sealed seed), or refused by the derivation, the authentication or
    // the profile list's reader.
    fuzz::check(opened || opened.error().is<CoreError::Decrypt>() ||
                    opened.error().is<CoreError::Invalid>() || opened.error().is<CoreError::Json>(),
                "an envelope fails with an unexpected error", opened ? "" : opened.error().debug());
  }
  return 0;
}
