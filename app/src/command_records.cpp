// The JSON forms of the records that only the page commands answer.
#include <netcore/json.hpp>

#include "torvane/commands.hpp"

namespace torvane {

namespace json = netcore::json;

namespace {

// Only ssid is marked optional; settings and platform carry no presence mark.
constexpr json::Field<Status> kStatusFields[] = {
    json::field<&Status::ssid>("ssid", json::Presence::Optional),
    json::field<&Status::settings>("settings"),
    json::field<&Status::platform>("platform"),
};
constexpr json::Record<Status> kStatus{"struct Status", kStatusFields};

// Neither field is marked optional.
constexpr json::Field<SaveResult> kSaveResultFields[] = {
    json::field<&SaveResult::profiles>("profiles"),
    json::field<&SaveResult::warnings>("warnings"),
};
constexpr json::Record<SaveResult> kSaveResult{"struct SaveResult", kSaveResultFields};

}  // namespace

// Reading and writing use the same tables, so each record's field names are the same in both
// directions.
bool json_read(json::Source& src, Status& out) { return json::read_record(src, out, kStatus); }
bool json_read(json::Source& src, SaveResult& out) { return json::read_record(src, out, kSaveResult); }

void json_write(json::Writer& w, const Status& status) { json::write_record(w, status, kStatus); }
void json_write(json::Writer& w, const SaveResult& result) { json::write_record(w, result, kSaveResult); }

}  // namespace torvane
