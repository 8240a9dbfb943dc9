/*
 * Supplies the default record, whose values are `Config`'s member initialisers.
 */
#include "config/config.h"

namespace brenvik::config {

Config DefaultConfig() { return Config{}; }

}  // namespace brenvik::config
