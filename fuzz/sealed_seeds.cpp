// Writes export files for the envelope target's seeds: every JSON document of the
// given folders sealed as an export plaintext, with the cheapest key parameters
// and the password that the target opens files with.
//
//   sealed_seeds OUT_FOLDER SEED_FOLDER...
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "netcore/export.hpp"
#include "netcore/json.hpp"
#include "support.hpp"

namespace {

using namespace netcore;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Each call draws a fresh 16-byte salt and nonce, so sealing the same seed twice gives different
// files.
Result<std::string> seal(std::string_view plaintext) {
  Bytes salt(16), nonce(kXchachaNonceSize);
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(nonce.data(), nonce.size());
  // The key parameters 8, 1, 1 are the same numbers written into the envelope's kdf below, so the
  // opener derives the same key from the password.
  auto key = derive_key(fuzz::export_password, salt, 8, 1, 1);
  if (!key) return std::unexpected(key.error());
  // The format string is passed as associated data alongside the plaintext.
  auto sealed = xchacha_seal(*key, std::span<const unsigned char, kXchachaNonceSize>(nonce),
                             bytes_of(kExportFormat), bytes_of(plaintext));
  if (!sealed) return std::unexpected(sealed.error());
  const Envelope envelope{
      .format = std::string(kExportFormat),
      .version = kExportVersion,
      .kdf = {.alg = std::string(kExportKdfAlg), .m_kib = 8, .t = 1, .p = 1, .salt = base64_encode(salt)},
      .nonce = base64_encode(nonce),
      .ciphertext = base64_encode(*sealed)};
  return json::to_text(envelope, json::Layout::Indented);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // sodium_init must succeed before randombytes_buf is used; on failure the usage text is printed
  // and the exit code is 2.
  if (argc < 3 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: sealed_seeds OUT_FOLDER SEED_FOLDER...\n");
    return 2;
  }
  const fs::path out = argv[1];
  // The output folder is emptied first, so only the seeds of this run remain in it.
  fs::remove_all(out);
  fs::create_directories(out);
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    for (const auto& entry : fs::directory_iterator(argv[i])) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      // Only files that parse as JSON are sealed; any other file is skipped without a message.
      if (!json::parse(text)) continue;
      auto file = seal(text);
      if (!file) {
        std::fprintf(stderr, "sealing %s failed: %s\n", entry.path().c_str(), file.error().debug().c_str());
        return 1;
      }
      // Each output keeps its seed's file name inside OUT_FOLDER.
      std::ofstream(out / entry.path().filename(), std::ios::binary) << *file;
      ++count;
    }
  }
  std::printf("%d sealed seeds in %s\n", count, out.c_str());
  // Exits with 1 when no file was sealed.
  return count > 0 ? 0 : 1;
}
