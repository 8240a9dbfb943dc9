#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "storage/persistence/record_stream.h"

// Constants of the record encoding shared by its writer and reader
// (docs/formats/record-encoding.md). Field names and kinds are part of the
// stored files: rename nothing here without a format version bump.
namespace brenvik::storage::persistence {

inline constexpr uint64_t kRecordFormatVersion = 1;

// Root kinds of the streams that carry no record type.
inline constexpr std::string_view kRowRootKind = "map<text,any>";
inline constexpr std::string_view kRowIndexRootKind = "map<uint64,int64>";

inline constexpr std::array kColumnDefFields = {
    FieldSpec{"Name", "text"},       FieldSpec{"Type", "text"},
    FieldSpec{"NotNull", "bool"},    FieldSpec{"PrimaryKey", "bool"},
    FieldSpec{"AutoIncrement", "bool"}, FieldSpec{"Default", "any"},
    // Added later: files written before them read 0 / false.
    FieldSpec{"Length", "int64"},       FieldSpec{"Precision", "int64"},
    FieldSpec{"Unsigned", "bool"},      FieldSpec{"Unique", "bool"},
    FieldSpec{"Members", "list<text>"}, FieldSpec{"DefaultNow", "bool"},
    FieldSpec{"OnUpdateNow", "bool"},   FieldSpec{"PrimaryKeyDesc", "bool"},
};
inline constexpr TypeSpec kColumnDefType{"ColumnDef", kColumnDefFields};

inline constexpr std::array kIndexDefFields = {
    FieldSpec{"Name", "text"},
    FieldSpec{"Columns", "list<text>"},
    FieldSpec{"Unique", "bool"},
    // Added later: files written before it read as all ascending.
    FieldSpec{"Descending", "list<bool>"},
    // Added later: files written before it index every part whole.
    FieldSpec{"PrefixLengths", "list<uint64>"},
};
inline constexpr TypeSpec kIndexDefType{"IndexDef", kIndexDefFields};

inline constexpr std::array kTableDataFields = {
    FieldSpec{"DBName", "text"},
    FieldSpec{"TableName", "text"},
    FieldSpec{"Columns", "list<ColumnDef>"},
    FieldSpec{"Rows", "map<uint64,map<text,any>>"},
    FieldSpec{"NextRowID", "uint64"},
    FieldSpec{"NextAutoInc", "int64"},
    FieldSpec{"Indexes", "list<IndexDef>"},
};
inline constexpr TypeSpec kTableDataType{"TableData", kTableDataFields};

inline constexpr std::array kStoredFunctionParamFields = {
    FieldSpec{"Name", "text"},
    FieldSpec{"Type", "int64"},
    FieldSpec{"DataType", "text"},
};
inline constexpr TypeSpec kStoredFunctionParamType{"StoredFunctionParam",
                                                   kStoredFunctionParamFields};

inline constexpr std::array kStoredFunctionDataFields = {
    FieldSpec{"Name", "text"},
    FieldSpec{"DBName", "text"},
    FieldSpec{"Type", "int64"},
    FieldSpec{"Params", "list<StoredFunctionParam>"},
    FieldSpec{"ReturnType", "text"},
    FieldSpec{"Body", "text"},
    FieldSpec{"Deterministic", "bool"},
    FieldSpec{"SQLDataAccess", "text"},
    FieldSpec{"Comment", "text"},
    // Added later: files written before it read "".
    FieldSpec{"Definer", "text"},
};
inline constexpr TypeSpec kStoredFunctionDataType{"StoredFunctionData",
                                                  kStoredFunctionDataFields};

inline constexpr std::array kTriggerDataFields = {
    FieldSpec{"Name", "text"},    FieldSpec{"DBName", "text"}, FieldSpec{"TableName", "text"},
    FieldSpec{"Timing", "int64"}, FieldSpec{"Event", "int64"}, FieldSpec{"Body", "text"},
    FieldSpec{"Enabled", "bool"}, FieldSpec{"Comment", "text"},
    // Added later: files written before it read "".
    FieldSpec{"Definer", "text"},
};
inline constexpr TypeSpec kTriggerDataType{"TriggerData", kTriggerDataFields};

}  // namespace brenvik::storage::persistence
