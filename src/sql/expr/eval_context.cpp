/*
 * Splits a stored-function call name into database and function, and reads the configured cipher
 * key.
 */
#include "sql/expr/eval_context.h"

#include "config/config.h"

namespace brenvik::sql::expr {

std::pair<std::string, std::string> StoredFunctionName(std::string_view call_name,
                                                       std::string_view current_db) {
  // The first dot splits, so "a.b.c" means function "b.c" of database "a".
  const size_t dot = call_name.find('.');
  if (dot == std::string_view::npos) return {std::string(current_db), std::string(call_name)};
  return {std::string(call_name.substr(0, dot)), std::string(call_name.substr(dot + 1))};
}

std::string ConfiguredCipherKey() { return config::GetConfig().default_cipher_key; }

}  // namespace brenvik::sql::expr
