/*
 * Turns rows, row indexes, table schemas, stored routines and triggers into self-contained byte
 * streams and back. An encoder fills the body of a fresh StreamWriter and closes it with a root
 * kind; its decoder passes the same root kind to DecodeWhole, which opens the stream, runs one
 * reading function and requires the input to end there. Records are written as arrays whose values
 * stand in the order of the field tables in record_format.h, and the readers switch on the
 * position in those same tables. A field table, its writer and its reader therefore have to change
 * together. Errors travel up through Status, so the first failed read ends the whole decode.
 */
#include "storage/persistence/record_codec.h"

#include "storage/persistence/record_format.h"
#include "storage/persistence/record_stream.h"

namespace brenvik::storage::persistence {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Copies the text out of the view the reader hands back, so the decoded record owns its strings
// and does not depend on the input bytes.
Status ReadText(CborReader& r, std::string* out) {
  ASSIGN_OR_RETURN(std::string_view s, r.Text());
  out->assign(s);
  return Status::OK();
}

Status ReadBool(CborReader& r, bool* out) {
  ASSIGN_OR_RETURN(*out, r.Bool());
  return Status::OK();
}

Status ReadInt64(CborReader& r, int64_t* out) {
  ASSIGN_OR_RETURN(*out, r.Int());
  return Status::OK();
}

Status ReadUint64(CborReader& r, uint64_t* out) {
  ASSIGN_OR_RETURN(*out, r.Uint());
  return Status::OK();
}

// Encodes a row's cells as map<text,any>.
void WriteRowBody(StreamWriter& w, const RowMap& row) {
  // The pair count goes first and has to equal the pairs that follow: a row of two columns gives a
  // header of 2, then name, value, name, value. An empty row is just a header of 0.
  w.body().MapHeader(row.size());
  for (const auto& [name, value] : row) {
    w.body().Text(name);
    w.Any(value);
  }
}

// Adds cells to `row`, which callers pass in empty; a cell already there would count as a repeated
// column.
Status ReadRowBody(StreamReader& r, RowMap* row) {
  ASSIGN_OR_RETURN(uint64_t count, r.body().MapHeader());
  for (uint64_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(std::string_view name, r.body().Text());
    ASSIGN_OR_RETURN(Value value, r.Any());
    // emplace keeps the first entry when the key exists, so without this check a repeated column
    // would silently lose its second value. The name is copied only here, after the value was
    // read.
    if (!row->emplace(std::string(name), std::move(value)).second) {
      return r.body().Fail("row names a column twice");
    }
  }
  return Status::OK();
}

// Writes the values in the order of kColumnDefFields. The header takes its count from that table,
// so a field added there without a write here would announce one value more than the array holds.
void WriteColumnDef(StreamWriter& w, const ColumnDef& c) {
  w.body().ArrayHeader(kColumnDefFields.size());
  w.body().Text(c.name);
  w.body().Text(c.type);
  w.body().Bool(c.not_null);
  w.body().Bool(c.primary_key);
  w.body().Bool(c.auto_increment);
  // The default can be of any value type, so it goes through the stream writer's Any, as row cells
  // do, instead of a fixed-type body call.
  w.Any(c.default_value);
  w.body().Int(c.length);
  w.body().Int(c.precision);
  w.body().Bool(c.is_unsigned);
  w.body().Bool(c.unique);
  w.body().ArrayHeader(c.members.size());
  for (const std::string& m : c.members) w.body().Text(m);
  w.body().Bool(c.default_now);
  w.body().Bool(c.on_update_now);
  w.body().Bool(c.primary_key_desc);
}

// Case numbers are positions in kColumnDefFields, and `default` stands for the last one, 13. A
// field appended as 14 needs its own case, and 13 an explicit label; otherwise 14 would also land
// in `default` and overwrite primary_key_desc.
Status ReadColumnDef(StreamReader& r, ColumnDef* c) {
  return r.ReadRecord(kColumnDefType, [&](int field) -> Status {
    switch (field) {
      case 0: return ReadText(r.body(), &c->name);
      case 1: return ReadText(r.body(), &c->type);
      case 2: return ReadBool(r.body(), &c->not_null);
      case 3: return ReadBool(r.body(), &c->primary_key);
      case 4: return ReadBool(r.body(), &c->auto_increment);
      case 5: {
        ASSIGN_OR_RETURN(c->default_value, r.Any());
        return Status::OK();
      }
      case 6: return ReadInt64(r.body(), &c->length);
      case 7: return ReadInt64(r.body(), &c->precision);
      case 8: return ReadBool(r.body(), &c->is_unsigned);
      case 9: return ReadBool(r.body(), &c->unique);
      case 10: {
        ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
        for (uint64_t i = 0; i < count; ++i) {
          // Appends an empty string and reads into it in place. On a failure the half-filled entry
          // stays in the list, which does no harm because DecodeWhole then drops the whole value.
          RETURN_IF_ERROR(ReadText(r.body(), &c->members.emplace_back()));
        }
        return Status::OK();
      }
      case 11: return ReadBool(r.body(), &c->default_now);
      case 12: return ReadBool(r.body(), &c->on_update_now);
      default: return ReadBool(r.body(), &c->primary_key_desc);
    }
  });
}

Status ReadColumns(StreamReader& r, std::vector<ColumnDef>* columns) {
  ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
  // The pointer to the new element is used only during this call, so later growth of the vector
  // cannot leave it dangling.
  for (uint64_t i = 0; i < count; ++i) RETURN_IF_ERROR(ReadColumnDef(r, &columns->emplace_back()));
  return Status::OK();
}

// Reads pairs of row id and nested row map. The rows carry no record type of their own, so their
// cells are read by the same function as a standalone row.
Status ReadTableRows(StreamReader& r, std::map<uint64_t, RowMap>* rows) {
  ASSIGN_OR_RETURN(uint64_t count, r.body().MapHeader());
  for (uint64_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(uint64_t id, r.body().Uint());
    RowMap row;
    RETURN_IF_ERROR(ReadRowBody(r, &row));
    // A repeated id fails the decode; emplace would otherwise keep the first row and drop the
    // second without notice.
    if (!rows->emplace(id, std::move(row)).second) return r.body().Fail("row id repeats");
  }
  return Status::OK();
}

// The three lists carry separate counts and are written as they are: two columns with an empty
// `descending` give counts 2 and 0. Nothing here makes their lengths agree.
void WriteIndexDef(StreamWriter& w, const IndexDefData& d) {
  w.body().ArrayHeader(kIndexDefFields.size());
  w.body().Text(d.name);
  w.body().ArrayHeader(d.columns.size());
  for (const std::string& c : d.columns) w.body().Text(c);
  w.body().Bool(d.unique);
  w.body().ArrayHeader(d.descending.size());
  for (bool desc : d.descending) w.body().Bool(desc);
  w.body().ArrayHeader(d.prefix_lengths.size());
  for (uint64_t length : d.prefix_lengths) w.body().Uint(length);
}

Status ReadIndexDef(StreamReader& r, IndexDefData* d) {
  return r.ReadRecord(kIndexDefType, [&](int field) -> Status {
    switch (field) {
      case 0: return ReadText(r.body(), &d->name);
      case 1: {
        ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
        for (uint64_t i = 0; i < count; ++i) {
          RETURN_IF_ERROR(ReadText(r.body(), &d->columns.emplace_back()));
        }
        return Status::OK();
      }
      case 2: return ReadBool(r.body(), &d->unique);
      case 3: {
        ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
        for (uint64_t i = 0; i < count; ++i) {
          // ReadBool needs a real bool to write to, which an element of a packed std::vector<bool>
          // could not provide, so the flag passes through a local.
          bool desc = false;
          RETURN_IF_ERROR(ReadBool(r.body(), &desc));
          d->descending.push_back(desc);
        }
        return Status::OK();
      }
      // Position 4, the prefix lengths. The braces give the variables declared by the macros their
      // own scope, since a switch may not jump past an initialised variable into a later case.
      default: {
        ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
        for (uint64_t i = 0; i < count; ++i) {
          ASSIGN_OR_RETURN(uint64_t length, r.body().Uint());
          d->prefix_lengths.push_back(length);
        }
        return Status::OK();
      }
    }
  });
}

Status ReadIndexDefs(StreamReader& r, std::vector<IndexDefData>* indexes) {
  ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
  for (uint64_t i = 0; i < count; ++i) RETURN_IF_ERROR(ReadIndexDef(r, &indexes->emplace_back()));
  return Status::OK();
}

void WriteParam(StreamWriter& w, const StoredFunctionParam& p) {
  w.body().ArrayHeader(kStoredFunctionParamFields.size());
  w.body().Text(p.name);
  w.body().Int(p.type);
  w.body().Text(p.data_type);
}

// The type number is taken as stored, with no range check, so callers have to cope with values
// they do not know.
Status ReadParam(StreamReader& r, StoredFunctionParam* p) {
  return r.ReadRecord(kStoredFunctionParamType, [&](int field) -> Status {
    switch (field) {
      case 0: return ReadText(r.body(), &p->name);
      case 1: return ReadInt64(r.body(), &p->type);
      default: return ReadText(r.body(), &p->data_type);
    }
  });
}

Status ReadParams(StreamReader& r, std::vector<StoredFunctionParam>* params) {
  ASSIGN_OR_RETURN(uint64_t count, r.body().ArrayHeader());
  for (uint64_t i = 0; i < count; ++i) RETURN_IF_ERROR(ReadParam(r, &params->emplace_back()));
  return Status::OK();
}

// Opens `bytes` as a stream of `root_kind`, reads its value with `read`
// and checks that nothing follows.
template <typename T, typename ReadValue>
Result<T> DecodeWhole(std::string_view bytes, std::string_view root_kind, ReadValue&& read) {
  // Fails before any value is read when the stream cannot be opened as `root_kind`, so each
  // decoder has to name the kind its encoder gave to Finish.
  ASSIGN_OR_RETURN(StreamReader r, StreamReader::Open(bytes, root_kind));
  // Value-initialised, so the reading functions start from empty containers, which their appends
  // and duplicate checks count on.
  T value{};
  RETURN_IF_ERROR(read(r, &value));
  // Bytes left after a complete value are an error too. The value is returned only past this
  // point, so a caller never sees a partly read one.
  RETURN_IF_ERROR(r.Finish());
  return value;
}

}  // namespace

std::string EncodeRow(const RowMap& row) {
  StreamWriter w;
  WriteRowBody(w, row);
  return w.Finish(kRowRootKind);
}

Result<RowMap> DecodeRow(std::string_view bytes) {
  return DecodeWhole<RowMap>(bytes, kRowRootKind, ReadRowBody);
}

// Offsets are written as signed integers and row ids as unsigned, matching the kind
// map<uint64,int64> under which the stream is closed.
std::string EncodeRowIndex(const RowIndexMap& index) {
  StreamWriter w;
  w.body().MapHeader(index.size());
  for (const auto& [id, offset] : index) {
    w.body().Uint(id);
    w.body().Int(offset);
  }
  return w.Finish(kRowIndexRootKind);
}

Result<RowIndexMap> DecodeRowIndex(std::string_view bytes) {
  return DecodeWhole<RowIndexMap>(bytes, kRowIndexRootKind, [](StreamReader& r, RowIndexMap* index) -> Status {
    ASSIGN_OR_RETURN(uint64_t count, r.body().MapHeader());
    index->reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      ASSIGN_OR_RETURN(uint64_t id, r.body().Uint());
      ASSIGN_OR_RETURN(int64_t offset, r.body().Int());
      // Two offsets for one row id would be ambiguous, so the decode fails instead of keeping
      // whichever came first.
      if (!index->emplace(id, offset).second) return r.body().Fail("row id repeats");
    }
    return Status::OK();
  });
}

std::string EncodeTableData(const TableData& d) {
  StreamWriter w;
  // Describes the record types the body can contain, nested ones included, even when the table has
  // no columns or indexes. A new nested record type needs its own call here.
  w.Describe(kTableDataType);
  w.Describe(kColumnDefType);
  w.Describe(kIndexDefType);
  w.body().ArrayHeader(kTableDataFields.size());
  w.body().Text(d.db_name);
  w.body().Text(d.table_name);
  w.body().ArrayHeader(d.columns.size());
  for (const ColumnDef& c : d.columns) WriteColumnDef(w, c);
  w.body().MapHeader(d.rows.size());
  // `rows` is a std::map, so rows are written in ascending id order. A schema saved without rows
  // has only a header of 0 here.
  for (const auto& [id, row] : d.rows) {
    w.body().Uint(id);
    WriteRowBody(w, row);
  }
  w.body().Uint(d.next_row_id);
  w.body().Int(d.next_auto_inc);
  w.body().ArrayHeader(d.indexes.size());
  for (const IndexDefData& i : d.indexes) WriteIndexDef(w, i);
  return w.Finish(kTableDataType.name);
}

// The outer lambda receives the empty TableData from DecodeWhole; the inner one fills the field
// whose position in kTableDataFields it is given. Counters come back as stored, so a 0 stays 0 at
// this level.
Result<TableData> DecodeTableData(std::string_view bytes) {
  return DecodeWhole<TableData>(bytes, kTableDataType.name, [](StreamReader& r, TableData* d) {
    return r.ReadRecord(kTableDataType, [&](int field) -> Status {
      switch (field) {
        case 0: return ReadText(r.body(), &d->db_name);
        case 1: return ReadText(r.body(), &d->table_name);
        case 2: return ReadColumns(r, &d->columns);
        case 3: return ReadTableRows(r, &d->rows);
        case 4: return ReadUint64(r.body(), &d->next_row_id);
        case 5: return ReadInt64(r.body(), &d->next_auto_inc);
        default: return ReadIndexDefs(r, &d->indexes);
      }
    });
  });
}

std::string EncodeStoredFunctionData(const StoredFunctionData& d) {
  StreamWriter w;
  w.Describe(kStoredFunctionDataType);
  w.Describe(kStoredFunctionParamType);
  w.body().ArrayHeader(kStoredFunctionDataFields.size());
  w.body().Text(d.name);
  w.body().Text(d.db_name);
  w.body().Int(d.type);
  // Parameters keep their list order, and ReadParams appends them in that same order.
  w.body().ArrayHeader(d.params.size());
  for (const StoredFunctionParam& p : d.params) WriteParam(w, p);
  w.body().Text(d.return_type);
  w.body().Text(d.body);
  w.body().Bool(d.deterministic);
  w.body().Text(d.sql_data_access);
  w.body().Text(d.comment);
  w.body().Text(d.definer);
  return w.Finish(kStoredFunctionDataType.name);
}

// Works like DecodeTableData, with positions from kStoredFunctionDataFields: 0 to 8 have their own
// cases and `default` takes 9, the definer.
Result<StoredFunctionData> DecodeStoredFunctionData(std::string_view bytes) {
  return DecodeWhole<StoredFunctionData>(
      bytes, kStoredFunctionDataType.name, [](StreamReader& r, StoredFunctionData* d) {
        return r.ReadRecord(kStoredFunctionDataType, [&](int field) -> Status {
          switch (field) {
            case 0: return ReadText(r.body(), &d->name);
            case 1: return ReadText(r.body(), &d->db_name);
            case 2: return ReadInt64(r.body(), &d->type);
            case 3: return ReadParams(r, &d->params);
            case 4: return ReadText(r.body(), &d->return_type);
            case 5: return ReadText(r.body(), &d->body);
            case 6: return ReadBool(r.body(), &d->deterministic);
            case 7: return ReadText(r.body(), &d->sql_data_access);
            case 8: return ReadText(r.body(), &d->comment);
            default: return ReadText(r.body(), &d->definer);
          }
        });
      });
}

std::string EncodeTriggerData(const TriggerData& d) {
  StreamWriter w;
  w.Describe(kTriggerDataType);
  w.body().ArrayHeader(kTriggerDataFields.size());
  w.body().Text(d.name);
  w.body().Text(d.db_name);
  w.body().Text(d.table_name);
  // Timing and event are stored as plain integers, and DecodeTriggerData hands them back without
  // checking that they are known values.
  w.body().Int(d.timing);
  w.body().Int(d.event);
  w.body().Text(d.body);
  w.body().Bool(d.enabled);
  w.body().Text(d.comment);
  w.body().Text(d.definer);
  return w.Finish(kTriggerDataType.name);
}

Result<TriggerData> DecodeTriggerData(std::string_view bytes) {
  return DecodeWhole<TriggerData>(bytes, kTriggerDataType.name, [](StreamReader& r, TriggerData* d) {
    return r.ReadRecord(kTriggerDataType, [&](int field) -> Status {
      switch (field) {
        case 0: return ReadText(r.body(), &d->name);
        case 1: return ReadText(r.body(), &d->db_name);
        case 2: return ReadText(r.body(), &d->table_name);
        case 3: return ReadInt64(r.body(), &d->timing);
        case 4: return ReadInt64(r.body(), &d->event);
        case 5: return ReadText(r.body(), &d->body);
        case 6: return ReadBool(r.body(), &d->enabled);
        case 7: return ReadText(r.body(), &d->comment);
        default: return ReadText(r.body(), &d->definer);
      }
    });
  });
}

}  // namespace brenvik::storage::persistence
