// The core's records together with the JSON library that reads and writes them
// (as netcore::json): what a caller includes to turn records into JSON and back.
#pragma once

#include "json/json.hpp"
#include "netcore/error.hpp"
#include "netcore/model.hpp"
