// The export file: its envelope, sealing the profile list, and export and import
// against a real configuration folder.
#include "netcore/export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netcore/json.hpp"
#include "netcore/storage.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

// Parses fixture JSON into profiles and throws with the parser's message on failure, so a broken
// fixture stops the test at once instead of quietly giving an empty list.
std::vector<Profile> profiles(std::string_view text) {
  auto list = json::from_text<std::vector<Profile>>(text);
  if (!list) throw std::runtime_error(list.error().text());
  return *list;
}

// Keeps only the names, in list order, so a merge result can be checked for order without
// comparing every field.
std::vector<std::string> names(const std::vector<Profile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// Views the characters as unsigned bytes without copying; the span borrows the text's storage, so
// the text must outlive it, which holds for the literals and arguments passed here.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Longer than the 8-character minimum that seal_profiles enforces and not plain ASCII, so the
// fixtures also carry multi-byte UTF-8 through key derivation.
constexpr const char* kPassword = "correcto caballo batería";

// Three stored profiles: Casa, Oficina and Café.
constexpr const char* kStored = R"([
  {"id": "11111111-1111-4111-8111-111111111111", "name": "Casa", "adapter": "Ethernet",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "auto"}},
  {"id": "22222222-2222-4222-8222-222222222222", "name": "Oficina", "color": "#ff8800", "adapter": "Wi-Fi",
   "ipv4": {"mode": "static", "address": "192.168.10.20", "prefix": 24, "gateway": "192.168.10.1"},
   "dns": {"mode": "manual", "servers": ["1.1.1.1", "2606:4700:4700::1111"]},
   "rules": [{"kind": "wifiSsid", "ssid": "Oficina «5G»"}], "autoApply": true, "hotkey": "Ctrl+Alt+O"},
  {"id": "33333333-3333-4333-8333-333333333333", "name": "Café", "adapter": "Wi-Fi",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "manual", "servers": ["9.9.9.9"]}}
])";

// Against kStored: Café and Casa are replaced where they stand, Playa is appended,
// then given again: the second one replaces the first at the end.
constexpr const char* kImported = R"([
  {"id": "33333333-3333-4333-8333-333333333333", "name": "Café nuevo", "adapter": "Wi-Fi",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "auto"}},
  {"id": "55555555-5555-4555-8555-555555555555", "name": "Playa", "adapter": "Wi-Fi",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "auto"}},
  {"id": "11111111-1111-4111-8111-111111111111", "name": "Casa nueva", "adapter": "eth1",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "auto"}, "hotkey": "Ctrl+1"},
  {"id": "55555555-5555-4555-8555-555555555555", "name": "Playa 2", "adapter": "Wi-Fi",
   "ipv4": {"mode": "dhcp"}, "dns": {"mode": "auto"}}
])";

// A sealed envelope made with the building blocks, with parameters of the test's
// choosing (small unless the test is about them).
Envelope make_envelope(std::string_view plaintext, std::string_view password, std::uint32_t m_kib = 8,
                       std::uint32_t t = 1, std::uint32_t p = 1) {
  // Salt and nonce are fixed fill bytes rather than random, so an envelope depends only on its
  // plaintext, password and parameters; the salt is 16 bytes, the same length seal_profiles
  // produces.
  const Bytes salt(16, 0x5a), nonce(kXchachaNonceSize, 0xa5);
  // The defaults (8 KiB, one pass, one lane) keep each derivation fast, unlike the 65536 KiB, 3
  // passes and 1 lane that seal_profiles uses; tests raise them only when the parameters
  // themselves are under test.
  auto key = derive_key(password, salt, m_kib, t, p);
  if (!key) throw std::runtime_error(key.error().text());
  // The format tag is passed as associated data; open_export accepts these envelopes, so it must
  // seal and open with that same tag.
  auto sealed =
      xchacha_seal(*key, std::span<const unsigned char, kXchachaNonceSize>(nonce.data(), nonce.size()),
                   bytes_of("torvane-export"), bytes_of(plaintext));
  if (!sealed) throw std::runtime_error(sealed.error().text());
  // Fields in Envelope order: format, version, kdf (alg, m_kib, t, p, salt), then nonce and
  // ciphertext; every byte field is stored as Base64.
  return {"torvane-export",
          1,
          {"argon2id", m_kib, t, p, base64_encode(salt)},
          base64_encode(nonce),
          base64_encode(*sealed)};
}

// Indented layout with no final line break; SealTest.RoundTripAtTheFixedParameters shows
// seal_profiles writes exactly this form, so hand-made files match real exports.
std::string envelope_text(const Envelope& envelope) {
  return json::to_text(envelope, json::Layout::Indented).value();
}

// Opens an export file with the building blocks alone: the plaintext as sealed.
std::string plaintext_of(const std::string& file_text, std::string_view password) {
  // Each step calls value(), which throws on a malformed part, so this helper suits only files
  // already known to be well formed.
  const Envelope envelope = json::from_text<Envelope>(file_text).value();
  const Bytes salt = base64_decode(envelope.kdf.salt).value();
  const Bytes nonce = base64_decode(envelope.nonce).value();
  const Bytes sealed = base64_decode(envelope.ciphertext).value();
  // Derives with the parameters stored in the file, so the check does not depend on what
  // seal_profiles currently picks.
  auto key = derive_key(password, salt, envelope.kdf.m_kib, envelope.kdf.t, envelope.kdf.p).value();
  auto plain =
      xchacha_open(key, std::span<const unsigned char, kXchachaNonceSize>(nonce.data(), nonce.size()),
                   bytes_of("torvane-export"), sealed)
          .value();
  return {plain.begin(), plain.end()};
}

// Envelope and its kdf read either as an object keyed by name or as an array in field order, and
// the two forms may be mixed when nested; every case must give the same envelope.
TEST(EnvelopeTest, ReadsObjectAndArrayForms) {
  const Envelope expected{"torvane-export", 1, {"argon2id", 65536, 3, 1, "c2FsdA=="}, "bm9uY2U=", "Y3Q="};
  const char* cases[] = {
      R"({"format": "torvane-export", "version": 1,
          "kdf": {"alg": "argon2id", "m_kib": 65536, "t": 3, "p": 1, "salt": "c2FsdA=="},
          "nonce": "bm9uY2U=", "ciphertext": "Y3Q="})",
      // any order, unknown keys (even repeated) skipped
      R"({"ciphertext": "Y3Q=", "extra": [1, {"x": null}], "nonce": "bm9uY2U=", "extra": 2,
          "kdf": {"salt": "c2FsdA==", "p": 1, "t": 3, "m_kib": 65536, "alg": "argon2id", "note": "hola"},
          "version": 1, "format": "torvane-export"})",
      R"(["torvane-export", 1, ["argon2id", 65536, 3, 1, "c2FsdA=="], "bm9uY2U=", "Y3Q="])",
      R"(  ["torvane-export", 1, {"alg": "argon2id", "m_kib": 65536, "t": 3, "p": 1, "salt": "c2FsdA=="},
           "bm9uY2U=", "Y3Q="]  )",
  };
  // SCOPED_TRACE attaches the input text to any failure inside the loop, so a failing case names
  // itself.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto envelope = json::from_text<Envelope>(text);
    ASSERT_TRUE(envelope) << envelope.error().text();
    EXPECT_EQ(*envelope, expected);
  }
  // u32 bounds themselves read.
  auto edge = json::from_text<Envelope>(
      R"(["torvane-export", 4294967295, ["argon2id", 0, 4294967295, 0, ""], "", ""])");
  // The parser accepts the full u32 range, zero and empty strings; limits on these values are
  // applied later, by open_export.
  ASSERT_TRUE(edge) << edge.error().text();
  EXPECT_EQ(edge->version, 4294967295u);
  EXPECT_EQ(edge->kdf.t, 4294967295u);
}

// Each refusal names its cause and the line and column where reading stopped. The array form needs
// exactly five elements: four gives an invalid length, and a sixth is reported as trailing
// characters.
TEST(EnvelopeTest, RefusesIncompleteOrMistypedDocuments) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"format": "torvane-export", "version": 1, "nonce": "", "ciphertext": ""})",
       "missing field `kdf` at line 1 column 73"},
      {R"({"format": "torvane-export", "version": 1, "kdf": {"alg": "argon2id", "m_kib": 8, "t": 1, "p": 1},
  "nonce": "", "ciphertext": ""})",
       "missing field `salt` at line 1 column 97"},
      {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
      {R"(["torvane-export", 4294967296])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"(["torvane-export", -1])", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"(["torvane-export", 1.0])", "invalid type: floating point `1.0`, expected u32 at line 1 column 22"},
      {R"(["torvane-export", "1"])", "invalid type: string \"1\", expected u32 at line 1 column 22"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
      {R"(["torvane-export", 1, ["argon2id", 8, 1, 1], "", ""])",
       "invalid length 4, expected struct Kdf with 5 elements at line 1 column 43"},
      {R"(["torvane-export", 1, ["argon2id", 8, 1, 1, "", 0], "", ""])",
       "trailing characters at line 1 column 49"},
      {R"(["torvane-export", 1, ["argon2id", 8, 1, 1, ""], ""])",
       "invalid length 4, expected struct Envelope with 5 elements at line 1 column 52"},
      {R"("torvane-export")",
       "invalid type: string \"torvane-export\", expected struct Envelope at line 1 column 16"},
      {R"(["torvane-export", 1, ["argon2id", 8, 1, 1, ""], "", ""] x)",
       "trailing characters at line 1 column 58"},
  };
  // A successful parse of any case fails at ASSERT_FALSE; the message is then compared exactly,
  // position included.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto envelope = json::from_text<Envelope>(text);
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error().text(), message);
  }
}

// Two-space indentation, keys in field order, nested kdf indented one level further, and no
// newline after the closing brace.
TEST(EnvelopeTest, WritesPrettyJsonWithoutFinalLineBreak) {
  const Envelope envelope{"torvane-export", 1, {"argon2id", 65536, 3, 1, "c2FsdA=="}, "bm9uY2U=", "Y3Q="};
  EXPECT_EQ(envelope_text(envelope),
            "{\n"
            "  \"format\": \"torvane-export\",\n"
            "  \"version\": 1,\n"
            "  \"kdf\": {\n"
            "    \"alg\": \"argon2id\",\n"
            "    \"m_kib\": 65536,\n"
            "    \"t\": 3,\n"
            "    \"p\": 1,\n"
            "    \"salt\": \"c2FsdA==\"\n"
            "  },\n"
            "  \"nonce\": \"bm9uY2U=\",\n"
            "  \"ciphertext\": \"Y3Q=\"\n"
            "}");
}

TEST(SealTest, RoundTripAtTheFixedParameters) {
  // Seals the three stored profiles at the fixed parameters; value() throws if sealing fails.
  const std::string text = seal_profiles(profiles(kStored), kPassword).value();
  auto envelope = json::from_text<Envelope>(text);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->format, "torvane-export");
  EXPECT_EQ(envelope->version, 1u);
  // The kdf is compared with its own salt, so only the salt, which is random, goes unchecked; the
  // other four parameters must be 65536, 3 and 1 for m_kib, t and p plus the argon2id name.
  EXPECT_EQ(envelope->kdf, (Kdf{"argon2id", 65536, 3, 1, envelope->kdf.salt}));
  EXPECT_EQ(base64_decode(envelope->kdf.salt)->size(), 16u);
  EXPECT_EQ(base64_decode(envelope->nonce)->size(), 24u);
  // The whole file text must equal what the indented writer produces for the parsed envelope: no
  // extra spacing and no final line break.
  EXPECT_EQ(text, envelope_text(*envelope));
  // The sealed text is the list exactly as the compact writer gives it.
  EXPECT_EQ(plaintext_of(text, kPassword), json::to_text(profiles(kStored)).value());

  // open_export must give back exactly the list that was sealed.
  auto opened = open_export(text, kPassword);
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, profiles(kStored));
}

// Salt and nonce are fresh on each call, so sealing the same list twice gives different
// ciphertexts, yet both open with the same password.
TEST(SealTest, TwoSealsDifferAndBothOpen) {
  const std::string a = seal_profiles(profiles(kStored), kPassword).value();
  const std::string b = seal_profiles(profiles(kStored), kPassword).value();
  const auto ea = json::from_text<Envelope>(a).value();
  const auto eb = json::from_text<Envelope>(b).value();
  EXPECT_NE(ea.kdf.salt, eb.kdf.salt);
  EXPECT_NE(ea.nonce, eb.nonce);
  EXPECT_NE(ea.ciphertext, eb.ciphertext);
  for (const auto& text : {a, b}) {
    auto opened = open_export(text, kPassword);
    ASSERT_TRUE(opened) << opened.error().debug();
    EXPECT_EQ(*opened, profiles(kStored));
  }
}

TEST(SealTest, PasswordLengthCountsCharactersNotBytes) {
  // Seven characters in fourteen bytes are refused; eight non-ASCII ones are not.
  auto refused = seal_profiles(profiles(kStored), "ñññññññ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid("la contraseña debe tener al menos 8 caracteres"));

  // Eight characters, several of them multi-byte: accepted, and the list opens again with the same
  // password.
  auto sealed = seal_profiles(profiles(kStored), "ñáéíóú€🙂");
  ASSERT_TRUE(sealed);
  auto opened = open_export(*sealed, "ñáéíóú€🙂");
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, profiles(kStored));
}

// An empty list is sealed as the two-character compact text "[]" and opens to an empty vector.
TEST(SealTest, EmptyListSealsAsTheEmptyArray) {
  const std::string text = seal_profiles({}, kPassword).value();
  EXPECT_EQ(plaintext_of(text, kPassword), "[]");
  auto opened = open_export(text, kPassword);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// An export file's text, the password it is opened with and the error expected.
struct OpenCase {
  // Label for SCOPED_TRACE.
  const char* what;
  std::string text;
  // Views string literals or kPassword, all of which live for the whole program, so the view never
  // dangles.
  std::string_view password;
  CoreError error;
};

// A wrong password and each altered byte all give the same decrypt error, so the error never tells
// which part was wrong; the format tag, however, is compared exactly and gets its own message.
TEST(OpenExportTest, WrongPasswordAndAlterationsInOrder) {
  const Envelope good =
      json::from_text<Envelope>(seal_profiles(profiles(kStored), kPassword).value()).value();

  Envelope changed_byte = good;
  Bytes sealed = base64_decode(good.ciphertext).value();
  // Flips the lowest bit of the middle ciphertext byte; authentication must then fail.
  sealed[sealed.size() / 2] ^= 0x01;
  changed_byte.ciphertext = base64_encode(sealed);
  Envelope changed_nonce = good;
  Bytes nonce = base64_decode(good.nonce).value();
  // Flips the top bit of the first nonce byte; the length stays 24 bytes, so only the value
  // changes.
  nonce[0] ^= 0x80;
  changed_nonce.nonce = base64_encode(nonce);
  Envelope blank_format = good;
  // A single trailing blank is enough to be refused: the tag is not trimmed before it is compared.
  blank_format.format = "torvane-export ";

  const OpenCase cases[] = {
      {"wrong password", envelope_text(good), "otra contraseña", CoreError::decrypt()},
      {"changed ciphertext byte", envelope_text(changed_byte), kPassword, CoreError::decrypt()},
      {"changed nonce", envelope_text(changed_nonce), kPassword, CoreError::decrypt()},
      {"format with a trailing blank", envelope_text(blank_format), kPassword,
       CoreError::invalid("formato de exportación no reconocido")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_export(c.text, c.password);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

// A one-profile list in compact form, used as the plaintext of hand-made envelopes.
const std::string kNewList =
    R"([{"id":"44444444-4444-4444-8444-444444444444","name":"Nueva","adapter":"eth0",)"
    R"("ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}}])";

// Shows the order of open_export's checks. Parse errors of any kind become decrypt(). Next come
// format, version and algorithm, compared exactly. Then the upper bounds of the KDF parameters,
// then Base64 decoding, then the derivation's own refusals, and last the parsing of the plaintext.
TEST(OpenExportTest, ChecksTheEnvelopeInOrder) {
  const Envelope good = make_envelope(kNewList, kPassword);
  // Copies a valid envelope and changes one thing, so each case fails for that change alone.
  auto with = [&](auto change) {
    Envelope e = good;
    change(e);
    return envelope_text(e);
  };
  // Shared expected errors for unknown formats and out-of-range parameters.
  const auto unknown = CoreError::invalid("formato de exportación no reconocido");
  const auto out_of_range = CoreError::invalid("parámetros KDF fuera de rango");
  struct Case {
    const char* what;
    std::string text;
    CoreError error;
  };
  const Case cases[] = {
      {"not JSON", "esto no es JSON", CoreError::decrypt()},
      {"empty text", "", CoreError::decrypt()},
      {"missing kdf", R"({"format": "torvane-export", "version": 1, "nonce": "", "ciphertext": ""})",
       CoreError::decrypt()},
      {"u32 out of range", R"(["torvane-export", 1, ["argon2id", 4294967296, 1, 1, ""], "", ""])",
       CoreError::decrypt()},
      {"text after the document", envelope_text(good) + "\n{}", CoreError::decrypt()},
      {"version 2", with([](Envelope& e) { e.version = 2; }), unknown},
      {"algorithm in capitals", with([](Envelope& e) { e.kdf.alg = "Argon2id"; }), unknown},
      // format and version come before the parameters, the parameters before Base64
      {"unknown format and bad parameters", with([](Envelope& e) {
         // Format and passes are both wrong; the unknown-format error wins, so the format is
         // checked before the parameters.
         e.format = "torvane";
         e.kdf.t = 11;
       }),
       unknown},
      {"memory above 1 GiB", with([](Envelope& e) { e.kdf.m_kib = 1048577; }), out_of_range},
      {"eleven passes", with([](Envelope& e) { e.kdf.t = 11; }), out_of_range},
      {"eleven passes and bad Base64", with([](Envelope& e) {
         // Both the passes and the Base64 are wrong; the range error wins, so parameters are
         // checked before decoding.
         e.kdf.t = 11;
         e.nonce = "%";
       }),
       out_of_range},
      {"no lanes", with([](Envelope& e) { e.kdf.p = 0; }), CoreError::invalid("not enough threads")},
      {"no passes", with([](Envelope& e) { e.kdf.t = 0; }), CoreError::invalid("time cost is too small")},
      {"7-byte salt", with([](Envelope& e) { e.kdf.salt = base64_encode(Bytes(7, 1)); }),
       CoreError::invalid("salt is too short")},
      {"23-byte nonce", with([](Envelope& e) { e.nonce = base64_encode(Bytes(23, 1)); }),
       CoreError::decrypt()},
      {"25-byte nonce", with([](Envelope& e) { e.nonce = base64_encode(Bytes(25, 1)); }),
       CoreError::decrypt()},
      // Base64 is decoded, salt first, before the key derivation sees the salt.
      {"salt without padding, and no lanes", with([](Envelope& e) {
         // Sixteen salt bytes encode to 22 characters followed by two '=' signs; pop_back leaves
         // one, and that refusal beats the zero-lane error, so padding must be whole and decoding
         // comes before derivation.
         e.kdf.salt.pop_back();
         e.kdf.p = 0;
       }),
       CoreError::decrypt()},
      {"salt without any of its padding", with([](Envelope& e) { std::erase(e.kdf.salt, '='); }),
       CoreError::decrypt()},
      {"nonce with a line break", with([](Envelope& e) { e.nonce.insert(8, "\n"); }), CoreError::decrypt()},
      {"ciphertext with a blank", with([](Envelope& e) { e.ciphertext.insert(0, " "); }),
       CoreError::decrypt()},
      {"ciphertext shorter than the tag",
       with([](Envelope& e) { e.ciphertext = base64_encode(Bytes(15, 0)); }), CoreError::decrypt()},
      {"plaintext not a profile list", envelope_text(make_envelope(R"([{"name":"x"}])", kPassword)),
       CoreError::json("missing field `id` at line 1 column 13")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = open_export(c.text, kPassword);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error) << opened.error().debug();
  }

  // Only the password decides: an import sets no length of its own.
  auto opened = open_export(envelope_text(make_envelope(kNewList, "corta")), "corta");
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(*opened, profiles(kNewList));
}

// Parameter values at their accepted limits open normally.
TEST(OpenExportTest, AcceptsTheParameterBounds) {
  struct Case {
    const char* what;
    std::uint32_t m_kib, t, p;
  };
  // Ten passes is the inclusive upper bound; two lanes use 16 KiB, since Argon2 needs at least 8
  // KiB per lane.
  const Case cases[] = {{"ten passes", 8, 10, 1}, {"two lanes", 16, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened =
        open_export(envelope_text(make_envelope(kNewList, kPassword, c.m_kib, c.t, c.p)), kPassword);
    ASSERT_TRUE(opened) << opened.error().debug();
    EXPECT_EQ(*opened, profiles(kNewList));
  }
  // 1 GiB and ten passes pass the range check and reach the key derivation, which
  // then refuses zero lanes (a whole 1 GiB derivation would take seconds).
  Envelope at_bounds = make_envelope(kNewList, kPassword);
  // 1048576 KiB is exactly 1 GiB, so the memory limit is inclusive as well; zero lanes make the
  // derivation fail at once instead of running.
  at_bounds.kdf.m_kib = 1048576;
  at_bounds.kdf.t = 10;
  at_bounds.kdf.p = 0;
  auto opened = open_export(envelope_text(at_bounds), kPassword);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), CoreError::invalid("not enough threads"));
}

// The merge works by id. Stored order is kept, an imported profile with a stored id replaces it in
// place, and new ids are appended. Traced: Café nuevo replaces position 2, Playa is appended at 3,
// Casa nueva replaces position 0, and Playa 2 replaces Playa at 3.
TEST(MergeProfilesTest, ReplacesInPlaceAndAppends) {
  const auto merged = merge_profiles(profiles(kStored), profiles(kImported));
  EXPECT_EQ(names(merged), (std::vector<std::string>{"Casa nueva", "Oficina", "Café nuevo", "Playa 2"}));
  // Every field comes from the imported profile.
  EXPECT_EQ(merged[0], profiles(kImported)[2]);
  // A profile the import does not name stays as it was.
  EXPECT_EQ(merged[1], profiles(kStored)[1]);
  // An empty import leaves the stored list as it is.
  EXPECT_EQ(merge_profiles(profiles(kStored), {}), profiles(kStored));
}

// A scratch folder holding a configuration folder and an export path. Members are initialised in
// declaration order, so dir must stay first, since config and file are built from it.
class ExportFileTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::filesystem::path config = dir / "config";
  std::filesystem::path file = dir / "perfiles.torvane";

  // Only the configuration folder is created; the export file is left to each test.
  void SetUp() override { std::filesystem::create_directory(config); }
  // ASSERT_TRUE inside a helper returns only from the helper, so a failed save is reported but the
  // test body carries on.
  void store(std::string_view list) { ASSERT_TRUE(save_profiles(config, profiles(list))); }
  // Reads profiles.json as raw text, so tests can check that a failed operation left the bytes
  // unchanged.
  std::string stored_text() { return read_file(config / "profiles.json"); }
};

TEST_F(ExportFileTest, RoundTripThroughTheFile) {
  store(kStored);
  // The stored profiles are exported to the file under the fixed password.
  ASSERT_TRUE(export_to_file(config, file, kPassword));
  const std::string text = read_file(file);
  const Envelope envelope = json::from_text<Envelope>(text).value();
  // The file holds the indented envelope with no final newline, and the same fixed KDF parameters
  // as seal_profiles.
  EXPECT_EQ(text, json::to_text(envelope, json::Layout::Indented).value());  // pretty, no final line break
  EXPECT_EQ(envelope.kdf, (Kdf{"argon2id", 65536, 3, 1, envelope.kdf.salt}));

  // A fresh folder with no profiles.json: the import merges into an empty list and then saves it
  // there.
  ScratchDir other;
  auto imported = import_from_file(other.path(), file, kPassword);
  ASSERT_TRUE(imported) << imported.error().debug();
  EXPECT_EQ(*imported, profiles(kStored));
  EXPECT_EQ(load_profiles(other.path()).value(), profiles(kStored));

  // An existing destination is overwritten whole.
  write_file(file, std::string(10000, 'x'));
  ASSERT_TRUE(export_to_file(config, file, kPassword));
  EXPECT_TRUE(json::from_text<Envelope>(read_file(file)));
}

TEST_F(ExportFileTest, ImportReplacesInPlaceAppendsAndSaves) {
  store(kStored);
  ScratchDir other;
  // save_profiles stores the list as given, duplicate Playa id included, so the export carries
  // both Playa entries.
  ASSERT_TRUE(save_profiles(other.path(), profiles(kImported)));
  ASSERT_TRUE(export_to_file(other.path(), file, kPassword));

  // The import merges into config's stored list, and what it returns is what was saved.
  auto imported = import_from_file(config, file, kPassword);
  ASSERT_TRUE(imported) << imported.error().debug();
  EXPECT_EQ(names(*imported), (std::vector<std::string>{"Casa nueva", "Oficina", "Café nuevo", "Playa 2"}));
  EXPECT_EQ(load_profiles(config).value(), *imported);
}

TEST_F(ExportFileTest, EmptyExportImportsAndStillSaves) {
  // With no profiles.json the export seals an empty list.
  ASSERT_TRUE(export_to_file(config, file, kPassword));  // no profiles.json at all
  // A stored file in another layout comes back in the written form: the import saves.
  write_file(config / "profiles.json", json::to_text(profiles(kStored)).value());
  auto imported = import_from_file(config, file, kPassword);
  ASSERT_TRUE(imported) << imported.error().debug();
  EXPECT_EQ(*imported, profiles(kStored));
  EXPECT_EQ(stored_text(), json::to_text(profiles(kStored), json::Layout::Indented).value());
}

// Each failed open returns its error and leaves profiles.json byte for byte as before.
TEST_F(ExportFileTest, FailedImportsLeaveTheStoredListAlone) {
  store(kStored);
  ASSERT_TRUE(export_to_file(config, file, kPassword));
  const std::string good = read_file(file);
  std::string blank_format = good;
  // Replaces the first occurrence of the 14-character tag, which is the format value because
  // format is written first.
  blank_format.replace(blank_format.find("torvane-export"), 14, "torvane-export ");
  const std::string before = stored_text();

  const OpenCase cases[] = {
      {"wrong password", good, "otra contraseña", CoreError::decrypt()},
      {"format with a trailing blank", blank_format, kPassword,
       CoreError::invalid("formato de exportación no reconocido")},
      {"not JSON", "perfiles", kPassword, CoreError::decrypt()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.text);
    auto imported = import_from_file(config, file, c.password);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), c.error);
    EXPECT_EQ(stored_text(), before);
  }

  // A damaged stored list stops the import after the file has opened; nothing is saved.
  write_file(file, good);
  write_file(config / "profiles.json", "[");
  auto damaged = import_from_file(config, file, kPassword);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is<CoreError::Json>()) << damaged.error().debug();
  EXPECT_EQ(stored_text(), "[");
}

TEST_F(ExportFileTest, ExportFailuresLeaveTheDestinationAlone) {
  store(kStored);
  write_file(file, "anterior");
  // A 7-character password is refused, and the existing destination keeps its content.
  auto short_password = export_to_file(config, file, "ñññññññ");
  ASSERT_FALSE(short_password);
  EXPECT_EQ(short_password.error(), CoreError::invalid("la contraseña debe tener al menos 8 caracteres"));
  EXPECT_EQ(read_file(file), "anterior");

  // A damaged stored list is reported before the password is looked at.
  write_file(config / "profiles.json", "[");
  auto damaged = export_to_file(config, file, "corta");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is<CoreError::Json>()) << damaged.error().debug();
  EXPECT_EQ(read_file(file), "anterior");

  // With profiles.json gone the list loads as empty, so only the missing destination folder can
  // fail, giving an Io error with the system's text.
  std::filesystem::remove(config / "profiles.json");
  auto no_folder = export_to_file(config, dir / "falta" / "x.torvane", kPassword);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is<CoreError::Io>());
  EXPECT_EQ(no_folder.error().text(), "No such file or directory (os error 2)");
}

// The destination is written only when it is a regular file (or none is there):
// nothing waits on a FIFO, and no device or folder is written to.
TEST_F(ExportFileTest, ExportWritesOnlyARegularFile) {
  store(kStored);
  // Mode 0600: owner read and write; the call returns 0 on success.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Builds the expected refusal, which quotes the destination path between guillemets.
  auto refused = [](const std::filesystem::path& path) {
    return "«" + path.string() + "» no es un archivo regular; elija otro destino para la exportación";
  };
  struct Case {
    const char* what;
    std::filesystem::path destination;
    std::string text;
  };
  const Case cases[] = {
      {"FIFO", dir / "fifo", refused(dir / "fifo")},
      {"device", "/dev/null", refused("/dev/null")},
      {"folder", config, refused(config)},
      {"new file", dir / "nuevo.torvane", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test_support::text_from_child([&] {
                auto done = export_to_file(config, c.destination, kPassword);
                return done ? std::string("ok") : done.error().text();
              }),
              c.text);
  }
  // The new file holds a valid envelope; only regular or absent destinations are written.
  EXPECT_TRUE(json::from_text<Envelope>(read_file(dir / "nuevo.torvane")));
}

// Whatever the program exports imports again: a list whose file would pass the
// import's size bound (names have no length limit) is refused, and nothing is written.
TEST_F(ExportFileTest, AnExportThatCouldNotBeImportedIsNotWritten) {
  // One profile whose name is name_length 'x' characters; the name alone sets the size of the
  // export.
  auto one_named = [](std::size_t name_length) {
    return R"([{"id":"00000000-0000-4000-8000-000000000001","name":")" + std::string(name_length, 'x') +
           R"(","adapter":"eth0","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}}])";
  };
  struct Case {
    const char* what;
    std::size_t name_length;
    std::string result;
  };
  const Case cases[] = {
      {"sealed past 16 MiB", std::size_t{13} << 20,
       "configuración inválida: la exportación ocuparía más de 16 MiB, el máximo que se importa; acorte "
       "nombres o "
       "reglas de los perfiles"},
      {"sealed just under", std::size_t{11} << 20, "imported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store(one_named(c.name_length));
    // Removes any earlier file, so the exists check below shows that a refused export wrote
    // nothing.
    std::filesystem::remove(file);
    auto exported = export_to_file(config, file, kPassword);
    if (!exported) {
      EXPECT_EQ(exported.error().text(), c.result);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    // Importing into the same folder replaces the profile by its id, so success depends only on
    // the size limit.
    auto imported = import_from_file(config, file, kPassword);
    EXPECT_EQ(imported ? std::string("imported") : imported.error().text(), c.result);
  }
}

TEST_F(ExportFileTest, UnreadableSourcesAreIo) {
  // A lone 0xF3 byte is not valid UTF-8, so the read fails before any JSON parsing.
  write_file(dir / "latin1.torvane", "{\"format\": \"exportaci\xf3n\"}");
  write_file(dir / "surrogate.torvane", "\"\xed\xa0\x80\"");
  struct Case {
    const char* what;
    std::filesystem::path source;
    std::string text;
  };
  const Case cases[] = {
      {"missing file", dir / "nada.torvane", "No such file or directory (os error 2)"},
      {"missing folder", dir / "nada" / "x.torvane", "No such file or directory (os error 2)"},
      {"Latin-1 byte", dir / "latin1.torvane", "stream did not contain valid UTF-8"},
      {"encoded surrogate", dir / "surrogate.torvane", "stream did not contain valid UTF-8"},
  };
  // Every failure here is an Io error from reading the file, not a Json error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto imported = import_from_file(config, c.source, kPassword);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().is<CoreError::Io>());
    EXPECT_EQ(imported.error().text(), c.text);
  }
}

// What is not a regular file, or is more than 16 MiB, is refused before it is read:
// nothing waits on a FIFO and nothing grows on an endless device.
TEST_F(ExportFileTest, ImportRefusesWhatIsNotASmallRegularFile) {
  store(kStored);
  const std::string before = stored_text();
  // An envelope padded with blanks to exactly 16 MiB still imports.
  std::string padded = envelope_text(make_envelope(json::to_text(profiles(kStored)).value(), kPassword));
  padded.resize(std::size_t{16} << 20, ' ');
  write_file(dir / "16MiB.torvane", padded);
  // One byte over the limit: refused, so the 16 MiB bound is inclusive.
  write_file(dir / "one-more.torvane", padded + " ");
  write_file(dir / "1.5GB.torvane", "");
  // Gives the file a size of 1.5 billion bytes without writing them; it is refused on its size
  // before any read.
  ASSERT_EQ(::truncate((dir / "1.5GB.torvane").c_str(), 1500000000), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto not_regular = [](const std::filesystem::path& path) {
    return "«" + path.string() + "» no es un archivo regular; elija un archivo exportado por Torvane";
  };
  const std::string too_large =
      "el archivo ocupa más de 16 MiB, el máximo que se importa; elija un archivo exportado por Torvane";
  struct Case {
    const char* what;
    std::filesystem::path source;
    std::string text;
  };
  const Case cases[] = {
      {"FIFO", dir / "fifo", not_regular(dir / "fifo")},
      {"endless device", "/dev/zero", not_regular("/dev/zero")},
      {"folder", config, not_regular(config)},
      {"16 MiB and one byte", dir / "one-more.torvane", too_large},
      {"1.5 GB", dir / "1.5GB.torvane", too_large},
      {"exactly 16 MiB", dir / "16MiB.torvane", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading and checking 16 MiB takes seconds in a sanitizer build on a busy machine.
    EXPECT_EQ(test_support::text_from_child(
                  [&] {
                    auto imported = import_from_file(config, c.source, kPassword);
                    return imported ? std::string("ok") : imported.error().text();
                  },
                  60),
              c.text);
    // Stored text matches even after the successful import: its profiles replace identical ones
    // and are saved in the same indented form.
    EXPECT_EQ(stored_text(), before);
  }
}

// The program keeps at most 1000 profiles: an import that would leave more is
// refused whole, and an export of 1000 imports again.
TEST_F(ExportFileTest, ImportKeepsAtMostAThousandProfiles) {
  // Builds profiles numbered from from up to but not including to; ids come from the number, so
  // overlapping ranges share ids.
  auto numbered = [](std::size_t from, std::size_t to) {
    std::string list = "[";
    for (std::size_t i = from; i < to; ++i) {
      // Doubled braces are literal braces for fmt; every entry but the first is preceded by a
      // comma.
      list += fmt::format(R"({}{{"id":"{:08x}-0000-4000-8000-{:012x}","name":"perfil {}","adapter":"eth0",)"
                          R"("ipv4":{{"mode":"dhcp"}},"dns":{{"mode":"auto"}}}})",
                          i == from ? "" : ",", i, i, i);
    }
    return list + "]";
  };
  // Stores 999 profiles, numbered 0 through 998.
  store(numbered(0, 999));
  const std::string before = stored_text();
  struct Case {
    const char* what;
    std::string imported;
    std::string result;
  };
  // 999 and 1000 are both new, giving 1001. The third case adds only 999, reaching 1000. The
  // fourth, run once 1000 are stored, adds none; the refusals come first because before is
  // captured once.
  const Case cases[] = {
      {"two new", numbered(999, 1001),
       "configuración inválida: la importación dejaría 1001 perfiles y el máximo es 1000; borre perfiles "
       "antes "
       "de importar"},
      {"all new", numbered(1000, 2000),
       "configuración inválida: la importación dejaría 1999 perfiles y el máximo es 1000; borre perfiles "
       "antes "
       "de importar"},
      {"one stored and one new", numbered(998, 1000), "1000 profiles"},
      {"all stored", numbered(0, 1000), "1000 profiles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, envelope_text(make_envelope(c.imported, kPassword)));
    auto imported = import_from_file(config, file, kPassword);
    EXPECT_EQ(imported ? fmt::format("{} profiles", imported->size()) : imported.error().text(), c.result);
    if (!imported) {
      // On refusal the stored file must still equal the 999-profile text captured before the loop.
      EXPECT_TRUE(stored_text() == before);
    }
  }
  EXPECT_EQ(load_profiles(config)->size(), 1000u);

  // A full 1000-profile export imports into an empty folder, so whatever can be exported can be
  // imported again.
  ASSERT_TRUE(export_to_file(config, file, kPassword));
  ScratchDir other;
  auto again = import_from_file(other.path(), file, kPassword);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, load_profiles(config).value());
}

}  // namespace
}  // namespace netcore
