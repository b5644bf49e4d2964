// The elevated apply worker: the mode in which a second, elevated copy of the
// executable applies one request and reports a failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "netcore/error.hpp"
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

}  // namespace netcore
