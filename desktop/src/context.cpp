/*
 * Holds shared value helpers. Version parses and prints text of the form major.minor.patch, with
 * an optional "-pre" and "+build". AssetTable looks up embedded assets and their script hashes,
 * and decompress inflates an asset's Brotli bytes, checking the result against the stored size.
 * content_type_for maps a file extension to a MIME type. csp_with_script_hashes rewrites a
 * Content-Security-Policy so that script-src lists given hashes, and Permissions::allows decides
 * whether a window may run a command.
 */
#include "desktop/context.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace desktop {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::uint64_t> numeric_part(std::string_view part, std::string_view whole) {
  // Refuses leading zeros such as "01", while "0" alone is accepted.
  if (!is_digits(part) || (part.size() > 1 && part.front() == '0')) {
    return fail(fmt::format("invalid version \"{}\"", whole));
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports an error for values above the uint64_t range, which makes such a part
  // invalid.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return fail(fmt::format("invalid version \"{}\"", whole));
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release
// carry no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_zero) {
  // An empty list is refused, so "1.2.3-" and "1.2.3+" both fail.
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_without_zero && is_digits(id) && id.size() > 1 && id.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// Build is split off at the first '+', then pre at the first '-' of what remains. "1.2.3-rc.1+b-5"
// therefore gives build "b-5", pre "rc.1" and core "1.2.3".
Result<Version> Version::parse(std::string_view text) {
  std::string_view rest = text;
  Version v;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail(fmt::format("invalid version \"{}\"", text));
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail(fmt::format("invalid version \"{}\"", text));
    rest = rest.substr(0, dash);
  }
  const std::size_t dot1 = rest.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return fail(fmt::format("invalid version \"{}\"", text));
  auto major = numeric_part(rest.substr(0, dot1), text);
  auto minor = numeric_part(rest.substr(dot1 + 1, dot2 - dot1 - 1), text);
  auto patch = numeric_part(rest.substr(dot2 + 1), text);
  if (!major) return std::unexpected(major.error());
  if (!minor) return std::unexpected(minor.error());
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Prints an empty pre or build without its separator, so parsed input comes back in the same form.
std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Linear scan that returns the first asset with that exact path, or nullptr.
const Asset* AssetTable::find(std::string_view path) const {
  for (const Asset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// Global hashes come first, then the hashes of every entry for this path in table order.
// Duplicates are kept.
std::vector<std::string> AssetTable::hashes_for(std::string_view path) const {
  std::vector<std::string> out(global_hashes.begin(), global_hashes.end());
  for (const PathHashes& entry : path_hashes) {
    if (entry.path == path) out.insert(out.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return out;
}

// The whole input is decoded in one call into a buffer of size + 1 bytes. The results are read as
// follows: success with size + 1 bytes produced is caught by the length check, a stream longer
// than that asks for more output, and an unfinished stream asks for more input.
Result<std::string> decompress(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("out of memory");
  // One spare byte shows data beyond the stored size.
  std::string out(asset.size + 1, '\0');
  std::size_t in_left = asset.brotli.size();
  const std::uint8_t* in = asset.brotli.data();
  std::size_t out_left = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  const BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
  const std::size_t produced = out.size() - out_left;
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      return fail(fmt::format("{}: damaged Brotli stream ({})", asset.path,
                              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      return fail(fmt::format("{}: more than the stored {} bytes", asset.path, asset.size));
    }
    // The only remaining result is NEEDS_MORE_INPUT: all input was consumed but the stream did not
    // end.
    return fail(fmt::format("{}: truncated Brotli stream", asset.path));
  }
  if (in_left != 0) return fail(fmt::format("{}: {} bytes after the Brotli stream", asset.path, in_left));
  if (produced != asset.size) {
    return fail(fmt::format("{}: {} bytes instead of the stored {}", asset.path, produced, asset.size));
  }
  // Drops the spare byte, which is unused once produced equals the stored size.
  out.resize(produced);
  return out;
}

// Only a dot after the last slash counts, so "a.v2/file" gets the fallback type. Matching is
// case-sensitive, so "INDEX.HTML" does too, and "app.js.map" matches ".map".
std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".ico", "image/x-icon"},      {".webp", "image/webp"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},        {".txt", "text/plain"},
      {".map", "application/json"},
  };
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const Type& t : kTypes) {
      if (t.extension == ext) return t.type;
    }
  }
  return "application/octet-stream";
}

std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string> hashes) {
  struct Directive {
    std::string name;
    std::string value;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  // Using <= also visits the part after the last ';'. Empty or blank parts are dropped, so an
  // empty policy yields "".
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view part = csp.substr(start, end - start);
    const auto first = part.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
      // The name ends at the first blank, and the rest of the part, already trimmed, is the value.
      const std::size_t space = part.find_first_of(" \t");
      directives.push_back({std::string(part.substr(0, space)),
                            space == std::string_view::npos ? "" : std::string(part.substr(space + 1))});
    }
    start = end + 1;
  }
  if (!hashes.empty()) {
    auto script = std::find_if(directives.begin(), directives.end(),
                               [](const Directive& d) { return d.name == "script-src"; });
    // Without script-src, a new directive is appended at the end that copies default-src's value,
    // or 'self' when there is none. "default-src 'self' data:" with hash H becomes "default-src
    // 'self' data:; script-src 'self' data: H".
    if (script == directives.end()) {
      auto fallback = std::find_if(directives.begin(), directives.end(),
                                   [](const Directive& d) { return d.name == "default-src"; });
      directives.push_back({"script-src", fallback != directives.end() ? fallback->value : "'self'"});
      // Taken after push_back, because push_back may have invalidated earlier iterators.
      script = directives.end() - 1;
    }
    for (const std::string& hash : hashes) {
      // A hash already found in the value text is not added again.
      if (script->value.find(hash) == std::string::npos) {
        script->value += script->value.empty() ? hash : " " + hash;
      }
    }
  }
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.value.empty() ? d.name : d.name + " " + d.value;
  }
  return out;
}

// A deny entry always wins. A window entry of "*" matches any window, and a command with no
// matching entry is refused.
bool Permissions::allows(std::string_view command, std::string_view window) const {
  auto matches = [&](const CommandPermission& p) {
    return p.command == command && std::any_of(p.windows.begin(), p.windows.end(),
                                               [&](const std::string& w) { return w == "*" || w == window; });
  };
  if (std::any_of(denied.begin(), denied.end(), matches)) return false;
  return std::any_of(allowed.begin(), allowed.end(), matches);
}

}  // namespace desktop
