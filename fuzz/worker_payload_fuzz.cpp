// The elevated worker's payload path up to the first command, which it never runs:
// strict unpadded URL-safe Base64, the request's JSON, validation and the netsh
// plan. The input is tried both as the argument itself and as the JSON that a
// payload carries; a request read also makes the round trip through
// encode_apply_payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "netcore/plan.hpp"
#include "netcore/worker.hpp"
#include "support.hpp"

namespace {

using namespace netcore;

constexpr std::string_view kBadBase64 = "payload no es base64 válido";

// The payload's outcome must be the JSON reader's on `json`.
void check_same_as_reader(const Result<ApplyRequest>& decoded, std::string_view json,
                          std::string_view payload) {
  const auto read = json::from_text<ApplyRequest>(json);
  fuzz::check(decoded.has_value() == read.has_value(), "a payload reads otherwise than its JSON", payload);
  if (read) {
    fuzz::check(*decoded == *read, "a payload reads another request than its JSON", payload);
  } else {
    fuzz::check(decoded.error() == read.error(), "a payload fails otherwise than its JSON", payload);
  }
}

// What the worker does with a request before its first command.
void check_request(const ApplyRequest& request) {
  const auto valid = validate_request(request);
  const auto plan = build_plan(request);
  fuzz::check(valid.has_value() == plan.has_value(), "validation and the plan disagree", request.adapter);
  if (!valid) {
    fuzz::check(plan.error() == valid.error(), "the plan fails otherwise than validation",
                valid.error().debug());
    fuzz::check(valid.error().is<CoreError::Invalid>(), "validation fails with another kind of error",
                valid.error().debug());
    fuzz::check(fuzz::is_utf8(valid.error().text()), "a validation text that is not UTF-8",
                valid.error().text());
    return;
  }
  fuzz::check(plan->size() >= 2 && plan->size() <= 5, "a plan of another length", request.adapter);
  for (const CommandSpec& step : *plan) {
    fuzz::check(step.program == "netsh", "a plan step that runs another program", step.program);
    for (const std::string& arg : step.args)
      fuzz::check(arg.find('\0') == std::string::npos, "a plan argument with a NUL", command_line_text(step));
  }
}

void check_round_trip(const ApplyRequest& request) {
  const auto payload = encode_apply_payload(request);
  fuzz::check(payload.has_value(), "a request read cannot be encoded");
  fuzz::check(payload->find_first_not_of(fuzz::base64_url_safe) == std::string::npos,
              "a payload outside the URL-safe alphabet", *payload);
  const auto back = decode_apply_payload(*payload);
  fuzz::check(back && *back == request, "an encoded request decodes otherwise", *payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // As the argument after "--apply".
  const auto decoded = decode_apply_payload(text);
  const auto bytes = fuzz::reference_base64_decode(text, fuzz::base64_url_safe, false);
  if (!bytes) {
    fuzz::check(!decoded && decoded.error() == CoreError::invalid(std::string(kBadBase64)),
                "a payload that is not strict URL-safe Base64 reads", text);
  } else {
    check_same_as_reader(decoded, *bytes, text);
  }
  if (decoded) {
    check_request(*decoded);
    check_round_trip(*decoded);
  }

  // As the request JSON inside a payload.
  const std::string payload = fuzz::reference_base64_encode(text, fuzz::base64_url_safe, false);
  const auto carried = decode_apply_payload(payload);
  check_same_as_reader(carried, text, payload);
  if (carried) check_round_trip(*carried);
  return 0;
}
