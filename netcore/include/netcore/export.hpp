// Password-encrypted export of the profile list and its import: Argon2id derives the
// key, XChaCha20-Poly1305 seals the list's JSON, and a small JSON envelope carries
// everything but the password.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/fwd.hpp"
#include "netcore/error.hpp"
#include "netcore/model.hpp"

namespace netcore {

// How the key of an export file was derived.
struct Kdf {
  std::string alg;  // "argon2id"
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  std::string salt;  // Base64

  bool operator==(const Kdf&) const = default;
};

// The export file.
struct Envelope {
  std::string format;  // "torvane-export"
  std::uint32_t version = 0;
  Kdf kdf;
  std::string nonce;       // Base64 of 24 bytes
  std::string ciphertext;  // Base64 of the sealed profile list and its tag

  bool operator==(const Envelope&) const = default;
};

// Object or array form; every key required, unknown keys skipped, a key twice refused.
bool json_read(json::Source& src, Kdf& out);
bool json_read(json::Source& src, Envelope& out);
void json_write(json::Writer& w, const Kdf& kdf);
void json_write(json::Writer& w, const Envelope& envelope);

inline constexpr std::string_view kExportFormat = "torvane-export";
inline constexpr std::uint32_t kExportVersion = 1;
inline constexpr std::string_view kExportKdfAlg = "argon2id";
// What every export uses: 64 MiB, three passes, one lane.
inline constexpr std::uint32_t kExportMKib = 65536;
inline constexpr std::uint32_t kExportT = 3;
inline constexpr std::uint32_t kExportP = 1;
// The most an import accepts: 1 GiB and ten passes.
inline constexpr std::uint32_t kImportMaxMKib = 1048576;
inline constexpr std::uint32_t kImportMaxT = 10;
// The largest file an import reads, and so the largest export written: many times
// an export of the most profiles kept with names and rules of a usual size.
inline constexpr std::size_t kImportMaxBytes = std::size_t{16} << 20;

// Seals the stored profile list into `destination` (created, or truncated and
// overwritten; nothing is written there before everything else has worked).
Result<void> export_to_file(const std::filesystem::path& config_dir, const std::filesystem::path& destination,
                            std::string_view password);

// Opens an export file and merges its profiles into the stored list by id; returns
// the list as saved. A failure leaves the stored list untouched: among them a file
// that is not regular or holds more than kImportMaxBytes (Io, refused unread), and
// a merge that would leave more than kMaxProfiles (Invalid).
Result<std::vector<Profile>> import_from_file(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& source, std::string_view password);

// Checks the password, derives a fresh key and seals the profile list: the export
// file's text.
Result<std::string> seal_profiles(const std::vector<Profile>& profiles, std::string_view password);
// Reads an export file's text back to its profile list. Not an envelope, bad Base64,
// a wrong nonce length or a failed authentication: Decrypt.
Result<std::vector<Profile>> open_export(std::string_view text, std::string_view password);

// Each imported profile replaces the first one with its id, in place, or is appended.
std::vector<Profile> merge_profiles(std::vector<Profile> current, const std::vector<Profile>& imported);

// ---- the building blocks: key derivation, cipher, Base64 ----

using Bytes = std::vector<unsigned char>;

// A 32-byte derived key that wipes itself: on destruction, on wipe() and when moved
// from, so no copy of it outlives its use.
class SecretKey {
 public:
  static constexpr std::size_t size = 32;

  SecretKey() = default;
  explicit SecretKey(std::span<const unsigned char, size> bytes);
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  std::span<unsigned char, size> bytes() { return bytes_; }
  std::span<const unsigned char, size> bytes() const { return bytes_; }
  void wipe();

 private:
  std::array<unsigned char, size> bytes_{};
};

// Argon2id (version 0x13) into a 32-byte key. The parameters are checked first, in
// this order and with these texts (as Invalid): "memory cost is too small", "time
// cost is too small", "not enough threads", "too many threads", "password is too
// long", "salt is too short", "salt is too long". Memory that cannot be obtained is an
// Invalid of our own, not a crash. Runs on the calling thread alone.
Result<SecretKey> derive_key(std::string_view password, std::span<const unsigned char> salt,
                             std::uint32_t m_kib, std::uint32_t t, std::uint32_t p);

inline constexpr std::size_t kXchachaNonceSize = 24;
inline constexpr std::size_t kXchachaTagSize = 16;

// XChaCha20-Poly1305: ciphertext followed by the tag. Fails only for a plaintext the
// cipher refuses (Invalid "fallo al cifrar").
Result<Bytes> xchacha_seal(const SecretKey& key, std::span<const unsigned char, kXchachaNonceSize> nonce,
                           std::span<const unsigned char> ad, std::span<const unsigned char> plaintext);
// Fails with Decrypt on a wrong key, an altered input or one shorter than the tag.
Result<Bytes> xchacha_open(const SecretKey& key, std::span<const unsigned char, kXchachaNonceSize> nonce,
                           std::span<const unsigned char> ad, std::span<const unsigned char> sealed);

// Standard Base64 (RFC 4648, "+" and "/") with "=" padding.
std::string base64_encode(std::span<const unsigned char> bytes);
// Strict: padding required and canonical, no non-zero trailing bits, no other
// character (white space included).
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace netcore
