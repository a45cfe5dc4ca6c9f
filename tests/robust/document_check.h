#pragma once

#include <json/json.h>

#include <string>

// Whether a block region holds exactly one well-formed result document: the
// document, one LF, then zeros (or nothing when it fills the region).
// On success `document` holds it, parsed; otherwise `why` says what is off.
bool HoldsOneDocument(const std::string& region, Json::Value& document, std::string& why);
