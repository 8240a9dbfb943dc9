/*
 * Decides whether a name may become a file name and builds paths that stay below a base directory.
 * CheckName judges one name byte by byte and reports a refusal with the name escaped; JoinUnder
 * then checks the joined path as a whole. Both work on text alone and do not touch the disk.
 */
#include "storage/persistence/file_names.h"

#include "common/ascii.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/fs.h"

namespace brenvik::storage::persistence {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

std::string Escaped(std::string_view name) {
  std::string out;
  // At most 128 bytes are shown, so a huge name cannot flood a message. A newline appears as \x0a,
  // and the backslash is escaped too so that it cannot be mistaken for such a sequence.
  for (char c : name.substr(0, 2 * kMaxNameBytes)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '\\') {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out.push_back(c);
    }
  }
  if (name.size() > 2 * kMaxNameBytes) out += "...";
  return out;
}

std::string_view RoleWord(NameRole role) {
  switch (role) {
    case NameRole::kDatabase: return "database";
    case NameRole::kTable: return "table";
    case NameRole::kRoutine: return "routine";
    case NameRole::kTrigger: return "trigger";
  }
  return "object";
}

// Routines and triggers share the general kind; databases and tables have kinds of their own.
ErrorKind RoleKind(NameRole role) {
  switch (role) {
    case NameRole::kDatabase: return ErrorKind::kWrongDatabaseName;
    case NameRole::kTable: return ErrorKind::kWrongTableName;
    default: return ErrorKind::kInvalidArgument;
  }
}

}  // namespace

Status CheckName(std::string_view name, NameRole role) {
  bool ok = !name.empty() && name != "." && name != ".." && name.size() <= kMaxNameBytes;
  for (char c : name) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and fail the control
    // character test, which would refuse UTF-8 names.
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7f) ok = false;
  }
  if (ok) return Status::OK();
  return Status(RoleKind(role), fmt::format("incorrect {} name '{}'", RoleWord(role), Escaped(name)));
}

common::Result<std::string> JoinUnder(std::string_view base,
                                      std::initializer_list<std::string_view> parts) {
  std::string path(base);
  for (std::string_view part : parts) path = platform::JoinPath(path, part);
  namespace fs = std::filesystem;
  const fs::path root = fs::path(std::string(base)).lexically_normal();
  const fs::path rel = fs::path(path).lexically_normal().lexically_relative(root);
  // With base "/d" and part "../x" the normal form is "/x", whose relative path "../x" starts with
  // "..". An empty result means no relative path exists, as between an absolute and a relative
  // path.
  if (rel.empty() || *rel.begin() == "..") {
    return Error(ErrorKind::kInvalidArgument,
                 fmt::format("path {} does not lie under {}", Escaped(path), Escaped(base)));
  }
  return path;
}

std::string ToLowerAscii(std::string_view name) { return common::ToLowerAscii(name); }

}  // namespace brenvik::storage::persistence
