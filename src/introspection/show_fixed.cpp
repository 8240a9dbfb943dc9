// The SHOW answers made of fixed server tables: collations, character sets,
// engines, plug-ins, privileges, the replication state, and the ones that
// list nothing (warnings, errors, open tables, triggers, events, views).
#include "introspection/show_answers.h"

namespace brenvik::introspection {

namespace {

using protocol::kTypeLong;

// Builds an answer from literal columns and rows. Cells belong to columns by position, so a column
// added or moved in a caller needs the same change in each of its rows. Leaving out the rows gives
// an answer with columns only.
protocol::ResultSet Table(std::vector<protocol::ColumnDefinition> columns,
                          std::vector<std::vector<CellText>> rows = {}) {
  protocol::ResultSet rs;
  rs.columns = std::move(columns);
  for (auto& row : rows) AddRow(rs, std::move(row));
  return rs;
}

// The Default marks have to agree with the "Default collation" cells in CharacterSet: utf8mb4_bin
// carries "Yes" for utf8mb4, so utf8mb4_general_ci leaves its cell empty.
protocol::ResultSet Collation() {
  return Table({TextColumn("Collation", 256), TextColumn("Charset", 256),
                NumberColumn("Id", 11, kTypeLong), TextColumn("Default", 3),
                TextColumn("Compiled", 3), NumberColumn("Sortlen", 3, kTypeLong)},
               {{"utf8mb4_general_ci", "utf8mb4", "45", "", "Yes", "1"},
                {"utf8_general_ci", "utf8", "33", "Yes", "Yes", "1"},
                {"utf8mb4_bin", "utf8mb4", "46", "Yes", "Yes", "1"}});
}

// Maxlen is the most bytes one character can take: 4 for utf8mb4, 3 for utf8, which stops short of
// the supplementary characters, and 1 for latin1.
protocol::ResultSet CharacterSet() {
  return Table({TextColumn("Charset", 256), TextColumn("Description", 1024),
                TextColumn("Default collation", 256), NumberColumn("Maxlen", 3, kTypeLong)},
               {{"utf8mb4", "UTF-8 Unicode", "utf8mb4_bin", "4"},
                {"utf8", "UTF-8 Unicode", "utf8_general_ci", "3"},
                {"latin1", "cp1252 West European", "latin1_swedish_ci", "1"}});
}

// InnoDB is marked DEFAULT here, and ShowTableStatus names InnoDB as the engine of each table; the
// two answers should change together.
protocol::ResultSet Engines() {
  return Table(
      {TextColumn("Engine", 256), TextColumn("Support", 256), TextColumn("Comment", 1024)},
      {{"InnoDB", "DEFAULT", "Supports transactions, row-level locking, and foreign keys"},
       {"MyISAM", "YES", "MyISAM storage engine"},
       {"MEMORY", "YES", "Hash based, stored in memory, useful for temporary tables"},
       {"CSV", "YES", "CSV storage engine"}});
}

// The Library cell is NULL rather than an empty string, the way MySQL shows a plug-in that is
// built in and not loaded from a file.
protocol::ResultSet Plugins() {
  return Table({TextColumn("Name", 256), TextColumn("Status", 20), TextColumn("Type", 50),
                TextColumn("Library", 256), TextColumn("License", 50)},
               {{"InnoDB", "ACTIVE", "STORAGE ENGINE", std::nullopt, "GPL"}});
}

// This list is written out by hand and not derived from the auth::Privilege values that the access
// checks use, so a change to those values doesn't show up here.
protocol::ResultSet Privileges() {
  return Table(
      {TextColumn("Privilege", 100), TextColumn("Context", 100), TextColumn("Comment", 256)},
      {{"ALL PRIVILEGES", "Server Admin", "To give any privilege at any level"},
       {"SELECT", "Tables", "To retrieve rows from a table"},
       {"INSERT", "Tables", "To insert rows into a table"},
       {"UPDATE", "Tables", "To update rows in a table"},
       {"DELETE", "Tables", "To delete rows from a table"}});
}

// One constant row: neither the file name nor the position follows any activity of the server.
protocol::ResultSet MasterStatus() {
  return Table({TextColumn("File", 256), NumberColumn("Position", 20),
                TextColumn("Binlog_Do_DB", 256), TextColumn("Binlog_Ignore_DB", 256),
                TextColumn("Executed_Gtid_Set", 1024)},
               {{"mysql-bin.000001", "154", "", "", ""}});
}

// Columns without rows, which is how MySQL answers on a server that isn't a replica; clients read
// the empty set as "no replication" and not as an error.
protocol::ResultSet SlaveStatus() {
  return Table({TextColumn("Slave_IO_State", 256), TextColumn("Master_Host", 256),
                TextColumn("Master_User", 256), NumberColumn("Master_Port", 10),
                NumberColumn("Connect_Retry", 10), TextColumn("Master_Log_File", 256),
                NumberColumn("Read_Master_Log_Pos", 20), TextColumn("Relay_Log_File", 256),
                NumberColumn("Relay_Log_Pos", 20), TextColumn("Relay_Master_Log_File", 256),
                TextColumn("Slave_IO_Running", 10), TextColumn("Slave_SQL_Running", 10)});
}

// Supplies the columns only. ShowCreateEvent appends the single row and has to give its seven
// cells in this order.
protocol::ResultSet CreateEvent() {
  return Table({TextColumn("Event", 256), TextColumn("sql_mode", 256),
                TextColumn("time_zone", 256), LongTextColumn("Create Event"),
                TextColumn("character_set_client", 256), TextColumn("collation_connection", 256),
                TextColumn("Database Collation", 256)});
}

// Supplies the columns only; ShowTriggers appends eleven cells per trigger in this order. Its LIKE
// is matched against the value that goes into the third column, Table, so that the pattern picks
// tables and not trigger names.
protocol::ResultSet Triggers() {
  return Table({TextColumn("Trigger", 256), TextColumn("Event", 50), TextColumn("Table", 256),
                LongTextColumn("Statement"), TextColumn("Timing", 20), TimeTextColumn("Created"),
                TextColumn("sql_mode", 256), TextColumn("Definer", 256),
                TextColumn("character_set_client", 256), TextColumn("collation_connection", 256),
                TextColumn("Database Collation", 256)});
}

// Supplies the columns only; ShowEvents appends fifteen cells per event in this order. It also
// reads the cell at index 1 as the event's name when it applies LIKE, so Name has to stay the
// second column.
protocol::ResultSet Events() {
  // Times are DATETIME and the interval text, so that drivers read times
  // as times and the interval as a string, not as bytes.
  return Table({TextColumn("Db", 256), TextColumn("Name", 256), TextColumn("Definer", 256),
                TextColumn("Time zone", 100), TextColumn("Type", 20),
                NumberColumn("Execute at", 19, protocol::kTypeDateTime),
                TextColumn("Interval value", 256), TextColumn("Interval field", 50),
                NumberColumn("Starts", 19, protocol::kTypeDateTime),
                NumberColumn("Ends", 19, protocol::kTypeDateTime), TextColumn("Status", 20),
                NumberColumn("Originator", 10), TextColumn("character_set_client", 256),
                TextColumn("collation_connection", 256), TextColumn("Database Collation", 256)});
}

}  // namespace

// Maps each kind to a fresh result set that the caller owns and may extend. Some answers are
// complete as they come, while those for triggers, events and SHOW CREATE EVENT are templates to
// which the functions in the routines source add rows.
protocol::ResultSet ShowFixed(FixedShow which) {
  switch (which) {
    case FixedShow::kCollation:
      return Collation();
    case FixedShow::kCharacterSet:
      return CharacterSet();
    case FixedShow::kEngines:
      return Engines();
    case FixedShow::kPlugins:
      return Plugins();
    case FixedShow::kPrivileges:
      return Privileges();
    case FixedShow::kMasterStatus:
      return MasterStatus();
    // SHOW ERRORS is dispatched to this kind as well, so both statements share these three columns
    // and return no rows.
    case FixedShow::kWarnings:
      return Table({TextColumn("Level", 20), NumberColumn("Code", 10), TextColumn("Message", 1024)});
    case FixedShow::kSlaveStatus:
      return SlaveStatus();
    case FixedShow::kCreateEvent:
      return CreateEvent();
    case FixedShow::kOpenTables:
      return Table({TextColumn("Database", 256), TextColumn("Table", 256),
                    NumberColumn("In_use", 10), NumberColumn("Name_locked", 10)});
    case FixedShow::kTriggers:
      return Triggers();
    case FixedShow::kEvents:
      return Events();
    case FixedShow::kViews:
      return Table({TextColumn("Tables_in_db", 256), TextColumn("Table_type", 20)});
  }
  // Reached only by a value that has no case above. With no default label in the switch, a
  // compiler can still warn when a new enumerator is left out.
  return Table({TextColumn("dummy", 256)});
}

}  // namespace brenvik::introspection
