#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "storage/persistence/cbor.h"
#include "storage/persistence/value.h"

// The self-describing layer of the record encoding (docs/formats/record-encoding.md).
// One stream is one CBOR array:
//   [version, root kind, [type description...], [kind name...], value]
// A type description is [type name, [[field name, field kind]...]] in field
// declaration order; record values are arrays of their fields in that order.
// A dynamic value ("any") is [index into the kind-name table, payload].
namespace brenvik::storage::persistence {

// One field of a record type: its name and its kind as written in the
// stream ("text", "int64", "list<ColumnDef>", "map<uint64,any>", ...).
struct FieldSpec {
  std::string_view name;
  std::string_view kind;
};

// A record type: its name and fields in declaration order. Instances are
// static constants (record_format.h); the stream keeps pointers to them.
struct TypeSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

// Builds one stream. Not thread-safe; one writer per stream.
class StreamWriter {
 public:
  StreamWriter() = default;
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Describes a record type that the value uses. Call once per type.
  void Describe(const TypeSpec& type) { types_.push_back(&type); }
  // Where the value is written.
  CborWriter& body() { return body_; }
  // Writes a dynamic value with its kind.
  void Any(const Value& value);
  // Returns the whole stream: header, descriptions, kind table and value.
  std::string Finish(std::string_view root_kind);

 private:
  std::vector<const TypeSpec*> types_;
  std::array<int, kValueKindCount> kind_index_ = [] {
    std::array<int, kValueKindCount> a{};
    a.fill(-1);
    return a;
  }();
  std::vector<ValueKind> kinds_used_;
  std::string body_bytes_;
  CborWriter body_{&body_bytes_};
};

// Reads one stream. Borrows the bytes, which must outlive the reader.
// Every failure is kCorruption. Not thread-safe.
class StreamReader {
 public:
  // Parses the header and checks that the stream holds a `root_kind` value.
  // Afterwards body() is positioned at the value.
  static common::Result<StreamReader> Open(std::string_view bytes, std::string_view root_kind);

  CborReader& body() { return body_; }

  // Maps the stream's fields of `type` onto `type.fields` by name: element i
  // is the index in type.fields of the stream's i-th field, or -1 when the
  // caller does not know that field (it is skipped). Fails when the stream
  // does not describe the type or gives a known field another kind.
  common::Result<const std::vector<int>*> FieldMap(const TypeSpec& type);

  // Reads one record value of `type`, calling `read_field(index)` for every
  // field that the stream holds and the caller knows, in stream order;
  // fields the stream lacks are left as they are (zero values).
  template <typename ReadField>
  common::Status ReadRecord(const TypeSpec& type, ReadField&& read_field);

  // Reads a dynamic value written by StreamWriter::Any.
  common::Result<Value> Any();
  // Fails unless the whole input has been read.
  common::Status Finish() const;

 private:
  struct StreamType {
    std::string_view name;
    std::vector<FieldSpec> fields;
    std::vector<int> map;
    bool mapped = false;
  };
  explicit StreamReader(std::string_view bytes) : body_(bytes) {}
  common::Status ReadHeader(std::string_view root_kind);
  common::Status ReadTypeDescription();

  std::vector<StreamType> types_;
  std::vector<ValueKind> kinds_;
  CborReader body_;
};

template <typename ReadField>
common::Status StreamReader::ReadRecord(const TypeSpec& type, ReadField&& read_field) {
  ASSIGN_OR_RETURN(const std::vector<int>* map, FieldMap(type));
  ASSIGN_OR_RETURN(uint64_t count, body_.ArrayHeader());
  if (count != map->size()) return body_.Fail("record value does not match its description");
  for (int index : *map) {
    if (index < 0) {
      RETURN_IF_ERROR(body_.Skip());
    } else {
      RETURN_IF_ERROR(read_field(index));
    }
  }
  return common::Status::OK();
}

}  // namespace brenvik::storage::persistence
