/*
 * Carries an apply request between processes as unpadded URL-safe Base64 of compact JSON, and runs
 * it on the receiving side. encode_apply_payload and decode_apply_payload are each other's
 * inverse. run_elevated_apply reads the --apply and --result values, applies the request, and on
 * failure reports the message to stderr and to the result file. A ResultFolder owns a locked
 * temporary folder, and each command it runs keeps that folder's handle open. The folder is
 * removed when the owning object dies, and remove_result_folder_leftovers clears such folders left
 * in the temp directory.
 */
#include "netcore/worker.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "files.hpp"
#include "process.hpp"
#include "netcore/json.hpp"
#include "netcore/plan.hpp"
#include "shared.hpp"

namespace netcore {

namespace {

// The argument right after the first one equal to `flag`, if there is one.
std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      // The first occurrence wins: {"--apply","X","--apply","Y"} gives "X". A flag given as the
      // last argument counts as missing.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Strict: only the URL-safe alphabet, no "=", no white space, no leftover symbol,
// no set bits after the last byte.
Result<std::string> decode_payload(std::string_view payload) {
  auto bytes = shared::base64_decode_strict(payload, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (!bytes) return std::unexpected(CoreError::invalid("payload no es base64 válido"));
  // The bytes are copied into a string because json::from_text reads text.
  return std::string(bytes->begin(), bytes->end());
}

Result<void> apply_payload(const std::optional<std::string>& payload) {
  if (!payload) return std::unexpected(CoreError::invalid("falta payload"));
  // Any decoding error passes up unchanged, and apply_request validates the request again before
  // running anything.
  auto request = decode_apply_payload(*payload);
  if (!request) return std::unexpected(std::move(request.error()));
  return apply_request(*request);
}

}  // namespace

Result<ApplyRequest> decode_apply_payload(std::string_view payload) {
  auto bytes = decode_payload(payload);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return json::from_text<ApplyRequest>(*bytes);
}

Result<std::string> encode_apply_payload(const ApplyRequest& request) {
  auto json_text = json::to_text(request, json::Layout::Compact);
  if (!json_text) return json_text;
  // sodium_base64_ENCODED_LEN counts the terminating NUL: the 2-byte JSON "{}" needs 3 symbols
  // plus NUL, a 4-byte buffer.
  std::string encoded(sodium_base64_ENCODED_LEN(json_text->size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(json_text->data()),
                    json_text->size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // Cuts the string at the NUL that sodium_bin2base64 wrote, leaving only the symbols.
  encoded.resize(std::strlen(encoded.c_str()));
  return encoded;
}

int run_elevated_apply(const std::vector<std::string>& args) {
  // Both searches come first, so that every failure can reach the result file.
  const auto payload = value_after(args, "--apply");
  const auto result_path = value_after(args, "--result");

  const auto applied = apply_payload(payload);
  // On success nothing is written to stderr or the result file; exit code 0 alone reports it.
  if (applied) return 0;

  const auto text = applied.error().text();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  // Flushed so the message is out before the process returns 1.
  std::fflush(stderr);
  // When the file cannot be written the exit code alone reports the failure.
  if (result_path) (void)platform::write_result_file(*result_path, text);
  return 1;
}

constexpr std::string_view kResultFolderPrefix = "torvane-";

struct ResultFolder::Held {
  platform::LockedFolder made;
};

Result<ResultFolder> ResultFolder::make(const std::filesystem::path& temp_dir) {
  auto made = platform::make_locked_folder(temp_dir, kResultFolderPrefix);
  if (!made) return std::unexpected(std::move(made.error()));
  return ResultFolder(std::make_unique<Held>(Held{std::move(*made)}));
}

ResultFolder::ResultFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// A moved-from object has a null held_, so its destructor removes nothing and only the last owner
// deletes the folder.
ResultFolder::ResultFolder(ResultFolder&& other) noexcept = default;

ResultFolder::~ResultFolder() {
  if (held_) platform::remove_locked_folder(held_->made);
}

const std::filesystem::path& ResultFolder::path() const { return held_->made.path; }

Result<std::string> ResultFolder::run(const CommandSpec& spec) const {
  // The child gets the folder's handle as run_child describes for kept_open.
  return run_command_keeping(spec, held_->made.folder.handle());
}

void remove_result_folder_leftovers(const std::filesystem::path& temp_dir) {
  platform::remove_leftovers(temp_dir, platform::Leftover::folders, [](std::string_view name) {
    // The empty suffix matches folder names made by make_locked_folder with the same prefix.
    return platform::is_temp_name(name, kResultFolderPrefix, "");
  });
}

}  // namespace netcore
