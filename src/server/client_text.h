#pragma once

#include <string>
#include <string_view>

#include "common/text_encoding.h"

namespace brenvik::server {

// A statement a client speaking `cs` sent (character_set_client), as the
// server's UTF-8: every byte converted from `cs`, except the contents of a
// string literal whose introducer says what it holds: _binary '...' keeps
// its bytes as sent, _utf8mb4 / _utf8mb3 / _utf8 '...' its UTF-8, and
// _latin1 '...' is read as latin1 whatever the client speaks. Only latin1
// and ascii clients need it; other texts come back unchanged.
std::string StatementToUtf8(common::ClientCharset cs, std::string_view text);

}  // namespace brenvik::server
