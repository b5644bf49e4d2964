// The elevated apply worker: the mode in which a second, elevated copy of the
// executable applies one request and reports a failure.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netcore/error.hpp"
#include "netcore/exec.hpp"
#include "netcore/model.hpp"

namespace netcore {

// The payload that run_elevated_apply reads: the request's compact JSON in
// URL-safe Base64 without padding.
Result<std::string> encode_apply_payload(const ApplyRequest& request);

// The request in a payload: fails with Invalid "payload no es base64 válido" or with
// the JSON reader's error. Runs nothing.
Result<ApplyRequest> decode_apply_payload(std::string_view payload);

// Takes the whole argument list (the executable's path first): the payload after
// "--apply" (unpadded URL-safe Base64 of the ApplyRequest JSON) and an optional
// result file after "--result". Applies the request; on failure writes the error's
// text to the error output and to the result file. Returns the exit code, 0 or 1.
int run_elevated_apply(const std::vector<std::string>& args);

// The folder that holds one elevated apply's result file: new, in the temporary
// directory `temp_dir`, named "torvane-XXXXXX", the user's alone (0700), so that no
// other user can plant or swap the file. It is held locked while this lives, so
// that no instance's removal of leftovers takes it from a running apply, and it
// goes with the files of ours in it when this goes.
class ResultFolder {
 public:
  static Result<ResultFolder> make(const std::filesystem::path& temp_dir);
  ResultFolder(ResultFolder&& other) noexcept;
  ResultFolder& operator=(ResultFolder&&) = delete;
  ~ResultFolder();
  const std::filesystem::path& path() const;
  // run_command, the program and what it starts holding the folder too: should
  // this process end during the apply (a quit, a kill), the folder stays held
  // until the elevated copy and the program that waits for it have ended.
  Result<std::string> run(const CommandSpec& spec) const;

 private:
  struct Held;
  explicit ResultFolder(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Removes from `temp_dir` the result folders of applies that ended half-way (a
// crash, a kill, the program quit during the apply): folders "torvane-XXXXXX" of
// the user we run as, never a link, with the regular files of ours in them; one
// that a running apply holds stays, and so does one with anything else inside.
void remove_result_folder_leftovers(const std::filesystem::path& temp_dir);

}  // namespace netcore
