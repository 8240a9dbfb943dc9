/*
 * Turns a view into JSON text and back. The decoder looks up the same keys the encoder sets, so a
 * key renamed on one side alone would be read as absent. Decoding gives either a view with a name
 * and a definition, or an error.
 */
#include "views/view_file.h"

#include <nlohmann/json.hpp>

namespace brenvik::views {

using common::Error;
using common::ErrorKind;
using Json = nlohmann::ordered_json;

std::string EncodeViewFile(const View& v) {
  Json j;
  j["Name"] = v.name;
  j["Database"] = v.database;
  j["Definition"] = v.definition;
  j["Columns"] = v.columns;
  j["CheckOption"] = v.check_option;
  j["Algorithm"] = v.algorithm;
  j["DefinerUser"] = v.definer_user;
  j["DefinerHost"] = v.definer_host;
  j["SecurityType"] = v.security_type;
  j["CreateTime"] = v.created;
  j["UpdateTime"] = v.updated;
  return j.dump(2);
}

common::Result<View> DecodeViewFile(std::string_view text) {
  // With exceptions off, text that does not parse gives a discarded value, which is not an object,
  // so the check below covers bad syntax as well as a bare list or number.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Error(ErrorKind::kCorruption, "not a JSON object");
  View v;
  // False means the wrong type; an absent key gives true and leaves `out` alone. An absent name
  // therefore passes here and is caught by the empty check at the end.
  auto field = [&](const char* key, std::string* out) -> bool {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  bool ok = field("Name", &v.name) && field("Database", &v.database) &&
            field("Definition", &v.definition) && field("CheckOption", &v.check_option) &&
            field("Algorithm", &v.algorithm) && field("DefinerUser", &v.definer_user) &&
            field("DefinerHost", &v.definer_host) && field("SecurityType", &v.security_type) &&
            field("CreateTime", &v.created) && field("UpdateTime", &v.updated);
  // After a failed text field `ok` skips the columns, and the error comes from the last check.
  if (auto it = j.find("Columns"); ok && it != j.end()) {
    if (!it->is_array()) return Error(ErrorKind::kCorruption, "Columns is not a list");
    for (const Json& c : *it) {
      if (!c.is_string()) return Error(ErrorKind::kCorruption, "a column name is not a text");
      v.columns.push_back(c.get<std::string>());
    }
  }
  if (!ok || v.name.empty() || v.definition.empty()) {
    return Error(ErrorKind::kCorruption, "a view field is missing or not a text");
  }
  return v;
}

}  // namespace brenvik::views
