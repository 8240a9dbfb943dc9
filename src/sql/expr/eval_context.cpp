#include "sql/expr/eval_context.h"

#include "config/config.h"

namespace brenvik::sql::expr {

std::string ConfiguredCipherKey() { return config::GetConfig().default_cipher_key; }

}  // namespace brenvik::sql::expr
