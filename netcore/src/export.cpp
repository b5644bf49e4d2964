/*
 * Protects a list of profiles with a password so they can be carried to another installation.
 * seal_profiles draws a random salt and nonce, derives a key with Argon2id, encrypts the profiles'
 * JSON with XChaCha20-Poly1305 using the format name as associated data, and stores salt, nonce,
 * ciphertext and KDF parameters as Base64 in a JSON envelope; open_export reverses that with the
 * parameters the file names. export_to_file and import_from_file add file I/O, size limits and the
 * merge into stored profiles. SecretKey holds derived keys and zeroes its bytes on move and on
 * destruction.
 */
#include "netcore/export.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "files.hpp"
#include "netcore/detail/export.hpp"
#include "netcore/exec.hpp"
#include "netcore/json.hpp"
#include "netcore/storage.hpp"
#include "shared.hpp"

namespace netcore {

namespace {

constexpr const char* kNoMemory = "no hay memoria suficiente para derivar la clave";
constexpr const char* kSealFailed = "fallo al cifrar";
constexpr const char* kShortPassword = "la contraseña debe tener al menos 8 caracteres";
constexpr const char* kUnknownFormat = "formato de exportación no reconocido";
constexpr const char* kKdfOutOfRange = "parámetros KDF fuera de rango";

// 2^32 - 1 blocks of 64 bytes run the cipher's 32-bit block counter to its end, and
// libsodium would let it carry on: the bound is ours.
constexpr std::uint64_t kMaxPlaintext = 64 * ((std::uint64_t{1} << 32) - 1);

// sodium_init picks the fastest implementations and seeds the random source; it is
// safe to call from several threads, and once is enough.
bool sodium_ready() {
  // A static local is initialised once even under concurrent first calls; a failed init is
  // remembered, and every later call reports false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The checks the reference library makes, in the order and with the texts users see;
// the library itself checks in another order and words its errors differently.
std::optional<const char*> argon2_parameter_error(std::size_t password_len, std::size_t salt_len,
                                                  std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  // The first failing check wins: m_kib 16 with p 3 fails on memory (16 < 24) before anything else
  // is looked at, and t 0 with p 0 reports the time cost, not the threads.
  constexpr std::uint64_t max_len = std::numeric_limits<std::uint32_t>::max();
  if (m_kib < 8 || std::uint64_t{m_kib} < 8 * std::uint64_t{p}) return "memory cost is too small";
  if (t == 0) return "time cost is too small";
  if (p == 0) return "not enough threads";
  if (p >= 16777216) return "too many threads";
  if (password_len > max_len) return "password is too long";
  if (salt_len < 8) return "salt is too short";
  if (salt_len > max_len) return "salt is too long";
  return std::nullopt;
}

// A view over the text's own bytes, not a copy: the text must outlive the span.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The reference library on this thread alone: with more threads it would start one
// per lane for every slice of every pass, and a file's cost is to follow its memory
// and passes, not its lanes. Its one allocation is the work area.
Result<SecretKey> library_argon2id(std::string_view password, std::span<const unsigned char> salt,
                                   std::span<const unsigned char> secret, std::span<const unsigned char> ad,
                                   std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  // Secret and associated-data lengths are checked here because they are narrowed to 32 bits
  // below; both callers have already checked password and salt lengths with
  // argon2_parameter_error.
  constexpr std::size_t max_len = std::numeric_limits<std::uint32_t>::max();
  if (secret.size() > max_len)
    return std::unexpected(CoreError::invalid(argon2_error_message(ARGON2_SECRET_TOO_LONG)));
  if (ad.size() > max_len)
    return std::unexpected(CoreError::invalid(argon2_error_message(ARGON2_AD_TOO_LONG)));
  // The library reads the inputs only; its pointers are not const.
  auto input = [](const void* data) { return static_cast<std::uint8_t*>(const_cast<void*>(data)); };
  SecretKey key;
  argon2_context ctx{};
  ctx.out = key.bytes().data();
  ctx.outlen = SecretKey::size;
  ctx.pwd = input(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = input(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = input(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = input(ad.data());
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = t;
  ctx.m_cost = m_kib;
  ctx.lanes = p;
  // One thread whatever the lane count; the lanes still shape the result, so p must match the
  // value used when the key was first derived.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // Past our checks the library fails only when it cannot have the work area.
  switch (const int rc = argon2_ctx(&ctx, Argon2_id)) {
    case ARGON2_OK:
      return key;
    case ARGON2_MEMORY_ALLOCATION_ERROR:
      return std::unexpected(CoreError::invalid(kNoMemory));
    default:
      return std::unexpected(CoreError::invalid(argon2_error_message(rc)));
  }
}

}  // namespace

SecretKey::SecretKey(std::span<const unsigned char, size> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Copies the bytes and zeroes the source, so a moved-from key holds only zeros.
SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  // Without this test, moving a key into itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

SecretKey::~SecretKey() { wipe(); }

// sodium_memzero keeps the zeroing from being dropped as a dead store.
void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

Result<SecretKey> derive_key(std::string_view password, std::span<const unsigned char> salt,
                             std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  // The checks run before either path, so both paths report the same texts for the same bad
  // parameters.
  if (auto error = argon2_parameter_error(password.size(), salt.size(), m_kib, t, p)) {
    return std::unexpected(CoreError::invalid(*error));
  }
  // libsodium gives the same key about twice as fast, but only for one lane and a
  // 16-byte salt: exactly the export's shape.
  if (p != 1 || salt.size() != crypto_pwhash_argon2id_SALTBYTES) {
    return library_argon2id(password, salt, {}, {}, m_kib, t, p);
  }
  // A failed libsodium init is reported with the same text as an allocation failure.
  if (!sodium_ready()) return std::unexpected(CoreError::invalid(kNoMemory));
  // libsodium takes memory in bytes, so m_kib is widened before multiplying (65536 KiB becomes
  // 67108864 bytes); the salt is passed without a length because the branch above fixed it at 16
  // bytes.
  SecretKey key;
  // Past the checks above, libsodium fails only when it cannot allocate.
  if (crypto_pwhash_argon2id(key.bytes().data(), SecretKey::size, password.data(), password.size(),
                             salt.data(), t, std::size_t{m_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::unexpected(CoreError::invalid(kNoMemory));
  }
  return key;
}

// Always the reference library: the libsodium path takes no secret and no associated data.
Result<SecretKey> derive_key_keyed(std::string_view password, std::span<const unsigned char> salt,
                                   std::span<const unsigned char> secret, std::span<const unsigned char> ad,
                                   std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) {
  if (auto error = argon2_parameter_error(password.size(), salt.size(), m_kib, t, p)) {
    return std::unexpected(CoreError::invalid(*error));
  }
  return library_argon2id(password, salt, secret, ad, m_kib, t, p);
}

Result<Bytes> xchacha_seal(const SecretKey& key, std::span<const unsigned char, kXchachaNonceSize> nonce,
                           std::span<const unsigned char> ad, std::span<const unsigned char> plaintext) {
  // The length is checked before allocating, so an oversized plaintext never reaches the cipher;
  // every failure gives the same kSealFailed text.
  if (!sodium_ready() || plaintext.size() >= kMaxPlaintext) {
    return std::unexpected(CoreError::invalid(kSealFailed));
  }
  // Room for a ciphertext as long as the plaintext plus the tag; the call reports the actual
  // length, used to resize.
  Bytes sealed(plaintext.size() + kXchachaTagSize);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, plaintext.data(),
                                                 plaintext.size(), ad.data(), ad.size(), nullptr,
                                                 nonce.data(), key.bytes().data()) != 0) {
    return std::unexpected(CoreError::invalid(kSealFailed));
  }
  sealed.resize(sealed_len);
  return sealed;
}

Result<Bytes> xchacha_open(const SecretKey& key, std::span<const unsigned char, kXchachaNonceSize> nonce,
                           std::span<const unsigned char> ad, std::span<const unsigned char> sealed) {
  // The tag-size test comes first, so the subtraction after it cannot wrap around.
  if (!sodium_ready() || sealed.size() < kXchachaTagSize ||
      sealed.size() - kXchachaTagSize >= kMaxPlaintext) {
    return std::unexpected(CoreError::decrypt());
  }
  Bytes plain(sealed.size() - kXchachaTagSize);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, sealed.data(),
                                                 sealed.size(), ad.data(), ad.size(), nonce.data(),
                                                 key.bytes().data()) != 0) {
    // A wrong key, a changed byte and different associated data all fail here alike and read as
    // wrong password or damaged file.
    return std::unexpected(CoreError::decrypt());
  }
  plain.resize(plain_len);
  return plain;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // A 16-byte salt gives a length of 25 here: 24 Base64 characters plus the NUL.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.pop_back();  // the terminating NUL that libsodium counts
  return text;
}

// Standard alphabet with padding, as base64_encode writes; what counts as malformed is left to
// shared::base64_decode_strict.
std::optional<Bytes> base64_decode(std::string_view text) {
  return shared::base64_decode_strict(text, sodium_base64_VARIANT_ORIGINAL);
}

namespace {

// Field names as they appear in the envelope's kdf object.
constexpr json::Field<Kdf> kKdfFields[] = {
    json::field<&Kdf::alg>("alg"), json::field<&Kdf::m_kib>("m_kib"), json::field<&Kdf::t>("t"),
    json::field<&Kdf::p>("p"),     json::field<&Kdf::salt>("salt"),
};
constexpr json::Record<Kdf> kKdf{"struct Kdf", kKdfFields};

// The top-level object of an export file; kdf nests the Kdf record above.
constexpr json::Field<Envelope> kEnvelopeFields[] = {
    json::field<&Envelope::format>("format"),
    json::field<&Envelope::version>("version"),
    json::field<&Envelope::kdf>("kdf"),
    json::field<&Envelope::nonce>("nonce"),
    json::field<&Envelope::ciphertext>("ciphertext"),
};
constexpr json::Record<Envelope> kEnvelope{"struct Envelope", kEnvelopeFields};

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t count_chars(std::string_view text) {
  // Counts lead and ASCII bytes, so "ñandú" is 7 bytes but 5 characters, and the password minimum
  // is in characters.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Created, or truncated and overwritten, in one go; no temporary file.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // The refusal text is the error returned when the destination exists but is not a regular file.
  return platform::write_regular_file(
      path, bytes,
      fmt::format("«{}» no es un archivo regular; elija otro destino para la exportación", path.string()));
}

// kImportMaxBytes >> 20 expresses the byte limit in whole MiB, rounded down.
CoreError export_too_large() {
  return CoreError::invalid(
      fmt::format("la exportación ocuparía más de {} MiB, el máximo que se importa; acorte nombres o reglas "
                  "de los perfiles",
                  kImportMaxBytes >> 20));
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const platform::ReadRefusals refusals{
      fmt::format("«{}» no es un archivo regular; elija un archivo exportado por Torvane", path.string()),
      fmt::format(
          "el archivo ocupa más de {} MiB, el máximo que se importa; elija un archivo exportado por Torvane",
          kImportMaxBytes >> 20)};
  // Reads at most kImportMaxBytes; a larger or non-regular file is refused with the texts above.
  auto bytes = platform::read_regular_file(path, kImportMaxBytes, refusals);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // An empty optional from the reader is reported as the file not existing.
  if (!*bytes) return std::unexpected(CoreError::io_errno(ENOENT));
  std::string text = std::move(**bytes);
  // The lossy decoder changes exactly the text that is not UTF-8.
  if (decode_lossy_utf8(text) != text) {
    return std::unexpected(CoreError::io_other("stream did not contain valid UTF-8"));
  }
  return text;
}

template <class T>
Result<T> unexpected_invalid(std::string text) {
  return std::unexpected(CoreError::invalid(std::move(text)));
}

}  // namespace

bool json_read(json::Source& src, Kdf& out) { return json::read_record(src, out, kKdf); }

bool json_read(json::Source& src, Envelope& out) { return json::read_record(src, out, kEnvelope); }

void json_write(json::Writer& w, const Kdf& kdf) { json::write_record(w, kdf, kKdf); }

void json_write(json::Writer& w, const Envelope& envelope) { json::write_record(w, envelope, kEnvelope); }

Result<std::string> seal_profiles(const std::vector<Profile>& profiles, std::string_view password) {
  // Measured in characters by count_chars, and checked before any key work.
  if (count_chars(password) < 8) return unexpected_invalid<std::string>(kShortPassword);
  if (!sodium_ready()) return unexpected_invalid<std::string>(kSealFailed);
  // Salt and nonce are fresh random bytes for every export, so two exports of the same profiles
  // with the same password differ.
  std::array<unsigned char, crypto_pwhash_argon2id_SALTBYTES> salt;
  std::array<unsigned char, kXchachaNonceSize> nonce;
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());

  // The salt has libsodium's salt size, so derive_key takes its fast path when kExportP is 1.
  auto key = derive_key(password, salt, kExportMKib, kExportT, kExportP);
  if (!key) return std::unexpected(std::move(key.error()));
  auto plaintext = json::to_text(profiles);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));  // the key wipes itself
  // The format name is bound in as associated data; open_export must pass the same bytes or
  // decryption fails.
  auto sealed = xchacha_seal(*key, nonce, bytes_of(kExportFormat), bytes_of(*plaintext));
  // Wiped as soon as sealing ends rather than at scope exit.
  key->wipe();
  if (!sealed) return std::unexpected(std::move(sealed.error()));

  // The envelope records the parameters actually used, so an import derives with the file's values
  // rather than the current constants.
  const Envelope envelope{
      .format = std::string(kExportFormat),
      .version = kExportVersion,
      .kdf = {.alg = std::string(kExportKdfAlg),
              .m_kib = kExportMKib,
              .t = kExportT,
              .p = kExportP,
              .salt = base64_encode(salt)},
      .nonce = base64_encode(nonce),
      .ciphertext = base64_encode(*sealed),
  };
  return json::to_text(envelope, json::Layout::Indented);
}

Result<std::vector<Profile>> open_export(std::string_view text, std::string_view password) {
  using Profiles = std::vector<Profile>;
  auto envelope = json::from_text<Envelope>(text);
  // An unparseable envelope reads as wrong password or damaged file, the same as a failed
  // decryption.
  if (!envelope) return std::unexpected(CoreError::decrypt());
  if (envelope->format != kExportFormat || envelope->version != kExportVersion ||
      envelope->kdf.alg != kExportKdfAlg) {
    return unexpected_invalid<Profiles>(kUnknownFormat);
  }
  // Memory and passes are capped before any work, so a file cannot demand more derivation cost
  // than the import maxima allow.
  if (envelope->kdf.m_kib > kImportMaxMKib || envelope->kdf.t > kImportMaxT) {
    return unexpected_invalid<Profiles>(kKdfOutOfRange);
  }
  const auto salt = base64_decode(envelope->kdf.salt);
  // Each field is decoded only if the one before succeeded; any failure, or a nonce of the wrong
  // size, ends as a decryption error. The salt length is left to derive_key, which requires at
  // least 8 bytes.
  const auto nonce = salt ? base64_decode(envelope->nonce) : std::nullopt;
  const auto sealed = nonce ? base64_decode(envelope->ciphertext) : std::nullopt;
  if (!sealed || nonce->size() != kXchachaNonceSize) return std::unexpected(CoreError::decrypt());

  auto key = derive_key(password, *salt, envelope->kdf.m_kib, envelope->kdf.t, envelope->kdf.p);
  if (!key) return std::unexpected(std::move(key.error()));
  auto plaintext =
      xchacha_open(*key, std::span<const unsigned char, kXchachaNonceSize>(nonce->data(), kXchachaNonceSize),
                   bytes_of(kExportFormat), *sealed);
  key->wipe();
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  // A plaintext that decrypts but is not a profile list yields the JSON error from from_text, not
  // a decryption error.
  return json::from_text<Profiles>(
      std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
}

// Works on its own copy of current and applies each imported profile in order through
// shared::replace_or_append.
std::vector<Profile> merge_profiles(std::vector<Profile> current, const std::vector<Profile>& imported) {
  for (const Profile& profile : imported) shared::replace_or_append(current, profile);
  return current;
}

Result<void> export_to_file(const std::filesystem::path& config_dir, const std::filesystem::path& destination,
                            std::string_view password) {
  auto profiles = load_profiles(config_dir);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  auto text = seal_profiles(*profiles, password);
  if (!text) return std::unexpected(std::move(text.error()));
  // Every export imports again: long names or many rules could otherwise make a
  // file larger than an import reads.
  if (text->size() > kImportMaxBytes) return std::unexpected(export_too_large());
  // Nothing is written when any earlier step fails.
  return write_whole_file(destination, *text);
}

Result<std::vector<Profile>> import_from_file(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& source,
                                              std::string_view password) {
  // Reading, decrypting and the costly key derivation all happen before the profile file's lock is
  // taken.
  auto text = read_utf8_file(source);
  if (!text) return std::unexpected(std::move(text.error()));
  auto imported = open_export(*text, password);
  if (!imported) return imported;
  // One step under the file's update lock: a save beside it cannot be lost.
  return update_profiles(config_dir, [&](std::vector<Profile>& current) -> Result<void> {
    auto merged = merge_profiles(current, *imported);
    // Checked on the merged list, so imported profiles that replace existing ones do not count
    // against the limit; on refusal current is left as it was.
    if (merged.size() > kMaxProfiles) {
      return unexpected_invalid<void>(fmt::format(
          "la importación dejaría {} perfiles y el máximo es {}; borre perfiles antes de importar",
          merged.size(), kMaxProfiles));
    }
    current = std::move(merged);
    return {};
  });
}

}  // namespace netcore
