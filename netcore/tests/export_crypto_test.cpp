// Key derivation, sealing and Base64 of the export file, against published vectors.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "netcore/detail/export.hpp"
#include "netcore/export.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

// Writes two lowercase digits per byte, high nibble first; for example 0xab gives "ab".
std::string hex(std::span<const unsigned char> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reads the text two characters at a time. An odd trailing character is ignored, and a pair that
// is not hex makes std::stoi throw.
Bytes unhex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Views the text's bytes without copying, so the span is valid only while the text lives.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Returns either the key in hex or "error: " plus the error text, so a table row can compare one
// string whatever the outcome.
std::string derived_hex(std::string_view password, std::string_view salt, std::uint32_t m, std::uint32_t t,
                        std::uint32_t p) {
  auto key = derive_key(password, bytes_of(salt), m, t, p);
  if (!key) return "error: " + key.error().text();
  return hex(key->bytes());
}

struct KeyCase {
  const char* what;
  const char* password;
  const char* salt;
  std::uint32_t m_kib, t, p;
  const char* key;
};

// m_kib is the memory cost in KiB, t the number of passes and p the number of lanes.
TEST(DeriveKeyTest, MatchesPublishedArgon2idVectors) {
  const KeyCase cases[] = {
      // The reference implementation's own test suite (8-byte salt: the reference library).
      {"reference m=256 t=2 p=1", "password", "somesalt", 256, 2, 1,
       "9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe"},
      {"reference m=256 t=2 p=2", "password", "somesalt", 256, 2, 2,
       "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
      {"reference m=64MiB t=2 p=1", "password", "somesalt", 65536, 2, 1,
       "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
      {"reference m=64MiB t=1 p=1", "password", "somesalt", 65536, 1, 1,
       "f6a5adc1ba723dddef9b5ac1d464e180fcd9dffc9d1cbf76cca2fed795d9ca98"},
      {"reference other salt", "password", "diffsalt", 65536, 2, 1,
       "bdf32b05ccc42eb15d58fd19b1f856b113da1e9a5874fdcc544308565aa8141c"},
      // One lane and a 16-byte salt (libsodium), as given by the reference argon2 command.
      {"16-byte salt m=1MiB t=5", "123", "ABCDEFGHIJKLMNOP", 1024, 5, 1,
       "3c5d010180ba0cf5b6b858cba23b318e42d33088983c404598599c3b029ecac6"},
      {"16-byte salt m=8MiB t=2", "123", "ABCDEFGHIJKLMNOP", 8192, 2, 1,
       "3ee950488d26ce691657b1d753f562139857b61a58f234d6cb0ce84c4cc27328"},
      {"export parameters, UTF-8 password", "contraseña-ñandú", "salt-de-16-bytes", 65536, 3, 1,
       "fb9eef11546a46d01ffd4470d6cfa30c60ebec90fa8905c549be9108711613b2"},
      {"16-byte salt, three lanes", "contraseña-ñandú", "salt-de-16-bytes", 64, 3, 3,
       "23f97310820b7f0ce1d17dbd71d6058cbae3b40bf0b01867d7c6aa1115bf2216"},
  };
  // SCOPED_TRACE names the row, since all rows share one assertion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(derived_hex(c.password, c.salt, c.m_kib, c.t, c.p), c.key);
  }
}

// This vector also uses a secret and associated data, which only derive_key_keyed takes. Here the
// memory cost is 32 KiB, with 3 passes and 4 lanes.
TEST(DeriveKeyTest, MatchesRfc9106VectorWithSecretAndAssociatedData) {
  const Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  auto key =
      derive_key_keyed(std::string_view(reinterpret_cast<const char*>(password.data()), password.size()),
                       salt, secret, ad, 32, 3, 4);
  ASSERT_TRUE(key) << key.error().debug();
  EXPECT_EQ(hex(key->bytes()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(DeriveKeyTest, FastPathGivesTheReferenceKey) {
  const std::string_view salt = "0123456789abcdef";
  // Odd shapes such as 13 KiB with 2 passes or 4099 KiB with 1 pass test sizes that are not powers
  // of two. derive_key with one lane must match derive_key_keyed given an empty secret and empty
  // associated data.
  const std::uint32_t shapes[][2] = {{8, 1}, {13, 2}, {100, 3}, {4099, 1}};
  for (const auto& [m, t] : shapes) {
    SCOPED_TRACE(testing::Message() << "m=" << m << " t=" << t);
    auto fast = derive_key("pässword", bytes_of(salt), m, t, 1);
    auto reference = derive_key_keyed("pässword", bytes_of(salt), {}, {}, m, t, 1);
    ASSERT_TRUE(fast && reference);
    EXPECT_EQ(hex(fast->bytes()), hex(reference->bytes()));
  }
}

// Ends this process at its first attempt to start a thread or a process. False where
// the kernel takes no filter.
bool forbid_new_threads() {
  // The filter loads the syscall number. On clone it jumps two statements ahead to the kill, and
  // on clone3 one statement ahead. Any other syscall falls through to allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // No-new-privileges must be set first, because an unprivileged process may not install a seccomp
  // filter without it.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Helper threads are where a derivation could fail half-way (a thread or its small
// allocations refused after the work area was had): every shape derives on the
// calling thread alone, many lanes included, to the keys the reference library gives.
TEST(DeriveKeyTest, StartsNoThread) {
  struct Shape {
    std::uint32_t m_kib, t, p;
  };
  // The shapes include 4096 lanes sharing 32768 KiB, so a derivation with many lanes must still
  // run on the calling thread alone.
  const Shape shapes[] = {{256, 2, 2}, {64, 3, 3}, {32768, 1, 4096}, {8192, 2, 2}};
  auto keys = [&] {
    std::string out;
    for (const auto& [m, t, p] : shapes) out += derived_hex("password", "somesalt", m, t, p) + "\n";
    auto keyed =
        derive_key_keyed(std::string(32, '\x01'), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), 32, 3, 4);
    return out + (keyed ? hex(keyed->bytes()) : "error: " + keyed.error().text());
  };
  const std::string expected =
      "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037\n"
      "096ffcbfc63e1999dd374d3daff9de9ec153cde828c9c97317108fd5cb170a5a\n"
      "fa3fb3a83508ad61c3df06a8291a4173b5a7d6fa1b3481fb0e40cd34fff754c1\n"
      "d1e83aa7383f70873a171b453206a00daca5340f3505542e17b41ed62d3b110e\n"
      "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659";
  // The filter is installed only in the child that text_from_child runs, so the test process keeps
  // its own threads. A derivation that started a thread would kill the child, and its output would
  // not match.
  const std::string in_child = test_support::text_from_child(
      [&] { return forbid_new_threads() ? keys() : std::string("no filter"); }, 120);
  if (in_child == "no filter") GTEST_SKIP() << "this kernel takes no seccomp filter";
  EXPECT_EQ(in_child, expected);
}

// A read-only mapping that reserves no memory: by default a password or salt of more
// than 2^32 - 1 bytes that nothing reads.
struct HugeInput {
  // By default the size is 2^32 + 1 bytes, one more than fits in 32 bits.
  explicit HugeInput(std::size_t bytes = (std::size_t{1} << 32) + 1) : size(bytes) {}
  HugeInput(const HugeInput&) = delete;
  HugeInput& operator=(const HugeInput&) = delete;
  std::size_t size;
  // Members are initialised in declaration order, so size is already set when this mmap runs.
  // MAP_NORESERVE, together with nothing ever reading the mapping, means no memory is committed.
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ~HugeInput() { munmap(data, size); }
  std::string_view text() const { return {static_cast<const char*>(data), size}; }
  std::span<const unsigned char> bytes() const { return {static_cast<const unsigned char*>(data), size}; }
};

// Each row breaks an earlier check and also later ones, so it passes only if the checks run in
// this order: memory, passes, lanes (too few, then too many), password length, salt too short,
// salt too long. Memory is checked per lane, so 15 KiB across 2 lanes is too small while 16 KiB is
// accepted. Both derive_key and derive_key_keyed must give the same error.
TEST(DeriveKeyTest, RefusesParametersInOrder) {
  HugeInput huge;
  ASSERT_NE(huge.data, MAP_FAILED);
  const std::string_view salt8 = "12345678", salt7 = "1234567", salt16 = "0123456789abcdef";
  struct Case {
    const char* what;
    std::string_view password;
    std::span<const unsigned char> salt;
    std::uint32_t m_kib, t, p;
    const char* text;
  };
  const Case cases[] = {
      {"memory below 8 KiB first", huge.text(), bytes_of(salt7), 7, 0, 0, "memory cost is too small"},
      {"memory below 8 KiB per lane", "pw", bytes_of(salt8), 15, 1, 2, "memory cost is too small"},
      {"no passes", huge.text(), bytes_of(salt7), 8, 0, 0, "time cost is too small"},
      {"no lanes", huge.text(), bytes_of(salt7), 8, 1, 0, "not enough threads"},
      {"2^24 lanes", huge.text(), bytes_of(salt7), 0xFFFFFFFF, 1, 16777216, "too many threads"},
      {"long password", huge.text(), bytes_of(salt7), 8, 1, 1, "password is too long"},
      {"short salt", "pw", bytes_of(salt7), 8, 1, 1, "salt is too short"},
      {"long salt", "pw", huge.bytes(), 8, 1, 1, "salt is too long"},
      {"short salt, 16-byte shape otherwise", "password", bytes_of(salt16).first(7), 65536, 3, 1,
       "salt is too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = derive_key(c.password, c.salt, c.m_kib, c.t, c.p);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), CoreError::invalid(c.text));
    auto keyed = derive_key_keyed(c.password, c.salt, {}, {}, c.m_kib, c.t, c.p);
    ASSERT_FALSE(keyed);
    EXPECT_EQ(keyed.error(), CoreError::invalid(c.text));
  }
  // The bounds themselves are accepted.
  EXPECT_TRUE(derive_key("", bytes_of(salt8), 16, 1, 2));
  EXPECT_TRUE(derive_key("", bytes_of(salt8), 8, 1, 1));
}

#if !defined(__SANITIZE_ADDRESS__)
// Under an address-space limit of 256 MiB above what the process holds: the 1 GiB an
// import may ask for cannot be had, and both libraries answer with an error while the
// process goes on; 128 MiB fits, however many lanes share it.
TEST(DeriveKeyTest, NeedsItsMemoryCostAndNoMore) {
  // This test is compiled out under AddressSanitizer, whose large shadow mappings would not fit
  // under such a limit. Each case runs in a child with a time limit, and its result text is
  // compared with the expected outcome.
  struct Case {
    const char* what;
    std::string_view salt;
    std::uint32_t m_kib, p;
    const char* outcome;
  };
  const char* no_memory = "configuración inválida: no hay memoria suficiente para derivar la clave";
  const Case cases[] = {
      {"libsodium, 1 GiB", "0123456789abcdef", 1048576, 1, no_memory},
      {"reference library, 1 GiB", "01234567", 1048576, 2, no_memory},
      {"reference library, 128 MiB over 16384 lanes", "01234567", 131072, 16384, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test_support::text_from_child(
                  [&] {
                    // The first field of statm is the process's total size in pages. For example,
                    // 10,000 pages of 4096 bytes is about 39 MiB, giving a limit of about 295 MiB.
                    long pages = 0;
                    std::ifstream("/proc/self/statm") >> pages;
                    const rlim_t limit =
                        static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
                    const rlimit rl{limit, limit};
                    // If the limit cannot be set, the text "no limit" matches no expected outcome,
                    // so the case fails visibly instead of passing untested.
                    if (setrlimit(RLIMIT_AS, &rl) != 0) return std::string("no limit");
                    auto key = derive_key("password", bytes_of(c.salt), c.m_kib, 1, c.p);
                    return key ? std::string("ok") : key.error().text();
                  },
                  60),
              c.outcome);
  }
}
#endif

// Moving zeroes the source's 32 bytes, which shows as 64 '0' hex digits, and wipe zeroes a key in
// place.
TEST(SecretKeyTest, MovingWipesTheSource) {
  Bytes raw(32, 0xab);
  SecretKey a{std::span<const unsigned char, 32>(raw.data(), 32)};
  SecretKey b = std::move(a);
  EXPECT_EQ(hex(a.bytes()), std::string(64, '0'));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(hex(b.bytes()), hex(raw));
  b.wipe();
  EXPECT_EQ(hex(b.bytes()), std::string(64, '0'));
}

// draft-irtf-cfrg-xchacha-03, A.3.1.
TEST(XChachaTest, MatchesDraftVector) {
  const Bytes key_bytes = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string_view plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would "
      "be it.";
  const SecretKey key{std::span<const unsigned char, 32>(key_bytes.data(), 32)};
  const std::span<const unsigned char, 24> n(nonce.data(), 24);

  auto sealed = xchacha_seal(key, n, ad, bytes_of(plaintext));
  ASSERT_TRUE(sealed);
  // The output is the ciphertext with the tag at its end, which is why flipping the last byte
  // below alters the tag.
  EXPECT_EQ(hex(*sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
            "ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97"
            "637da9768812"
            "f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");

  auto opened = xchacha_open(key, n, ad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

  // A changed tag, changed associated data and an input shorter than the tag all give the same
  // decrypt error, so the caller cannot tell which one occurred.
  Bytes changed_tag = *sealed;
  changed_tag.back() ^= 1;
  Bytes changed_ad = ad;
  changed_ad[0] ^= 1;
  const Bytes short_input(kXchachaTagSize - 1, 0);
  EXPECT_EQ(xchacha_open(key, n, ad, changed_tag).error(), CoreError::decrypt());
  EXPECT_EQ(xchacha_open(key, n, changed_ad, *sealed).error(), CoreError::decrypt());
  EXPECT_EQ(xchacha_open(key, n, ad, short_input).error(), CoreError::decrypt());
}

// The 32-bit block counter covers less than 2^38 - 64 bytes; anything that long is
// refused before a byte of output is allocated.
TEST(XChachaTest, RefusesInputTheBlockCounterCannotCover) {
  // The limit works out to 2^38 - 64 = 274,877,906,880 bytes. Sealing exactly that many is refused
  // with an invalid error, and opening that many plus a tag is refused with the decrypt error.
  const std::size_t limit = (std::size_t{1} << 38) - 64;
  HugeInput huge(limit + kXchachaTagSize);
  ASSERT_NE(huge.data, MAP_FAILED);
  const SecretKey key;
  const Bytes nonce(24, 7);
  const std::span<const unsigned char, 24> n(nonce.data(), 24);

  auto sealed = xchacha_seal(key, n, bytes_of("torvane-export"), huge.bytes().first(limit));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), CoreError::invalid("fallo al cifrar"));
  auto opened = xchacha_open(key, n, bytes_of("torvane-export"), huge.bytes());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), CoreError::decrypt());
}

// Sealing nothing gives exactly kXchachaTagSize bytes, and opening that yields an empty plaintext.
TEST(XChachaTest, EmptyPlaintextIsJustTheTag) {
  const SecretKey key;
  const Bytes nonce(24, 7);
  const std::span<const unsigned char, 24> n(nonce.data(), 24);
  auto sealed = xchacha_seal(key, n, bytes_of("torvane-export"), {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kXchachaTagSize);
  auto opened = xchacha_open(key, n, bytes_of("torvane-export"), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// Each RFC 4648 vector must round-trip in both directions. The last row covers '+' and '/' of the
// standard alphabet.
TEST(Base64Test, EncodesAndDecodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(bytes_of(plain)), text);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

// Only canonical, padded, standard-alphabet text with no whitespace is accepted. Unused trailing
// bits must be zero, and nothing may follow the padding.
TEST(Base64Test, DecodingIsStrict) {
  const char* cases[] = {
      "Zg",            // padding missing
      "Zg=",           // padding short
      "Zg===",         // padding too long
      "Zm9v=",         // padding where none belongs
      "Zh==",          // non-zero trailing bits
      "Zm9=",          // non-zero trailing bits
      "Zm9v\nYmFy",    // line break
      "Zm9v\r\nYmFy",  // line break
      " Zm9v",         // leading blank
      "Zm9v ",         // trailing blank
      "Zm9v\tYmFy",    // tab
      "-_8=",          // URL-safe alphabet
      "Zg==Zg==",      // text after the padding
      "Zm9vY",         // truncated
      "=",             // padding alone
      "Zm9\x80",       // a byte above 0x7F, which libsodium 1.0.18 reads as "/"
      "\u00e9AA",      // a character outside ASCII
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text));
  }
  // Built with an explicit length so the trailing NUL byte is part of the input; passed as a plain
  // char pointer, it would end the string instead.
  EXPECT_FALSE(base64_decode(std::string_view("Zm9v\0", 5)));
}

}  // namespace
}  // namespace netcore
