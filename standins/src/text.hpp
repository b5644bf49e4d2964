// Small text helpers shared by the stand-ins.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace standins {

// Without ASCII white space at both ends.
std::string_view trim(std::string_view text);

// Lines without their line feed (and a carriage return before it); a final line
// feed does not open an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Pieces separated by runs of blanks and tabs.
std::vector<std::string_view> split_fields(std::string_view text);

// A text as it may appear in a message: control characters and DEL as \xNN, so an
// outside value cannot break a line or fake one.
std::string shown(std::string_view text);

// Arguments joined by blanks, each passed through `shown`.
std::string shown_args(std::span<const std::string> args);

// A whole decimal number without sign or leading zeros, within [low, high].
bool parse_decimal(std::string_view text, unsigned long long low, unsigned long long high,
                   unsigned long long& value);

// Writes all of `text` to the standard output; false when that fails.
bool write_out(std::string_view text);

// Writes a message and a line feed to the error output; returns 1 for `return fail(...)`.
int fail(std::string_view message);

}  // namespace standins
