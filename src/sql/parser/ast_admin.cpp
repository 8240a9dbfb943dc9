#include "sql/parser/ast_admin.h"

#include <array>

#include "sql/parser/render.h"

namespace brenvik::sql::parser {
namespace {

void WriteNames(std::string& out, const std::vector<std::string>& names) {
  JoinList(out, names, [](std::string& o, const std::string& n) { o += n; });
}

void WriteTableList(std::string& out, std::string_view verb, const std::vector<std::string>& names) {
  out += verb;
  out += " TABLE ";
  WriteNames(out, names);
}

void WriteAccount(std::string& out, const std::string& user, const std::string& host) {
  WriteStringLiteral(out, user);
  if (!host.empty()) {
    out.push_back('@');
    WriteStringLiteral(out, host);
  }
}

void WriteUserSpecs(std::string& out, const std::vector<UserSpec>& users) {
  JoinList(out, users, [](std::string& o, const UserSpec& u) {
    WriteAccount(o, u.user, u.host);
    if (!u.password.empty()) {
      o += " IDENTIFIED BY ";
      WriteStringLiteral(o, u.password);
    }
  });
}

void WritePrivilegeObject(std::string& out, PrivilegeLevel level, const std::string& db,
                          const std::string& table) {
  switch (level) {
    case PrivilegeLevel::kGlobal: out += "*.*"; break;
    case PrivilegeLevel::kDatabase:
      WriteIdentifier(out, db);
      out += ".*";
      break;
    case PrivilegeLevel::kTable:
      if (!db.empty()) {
        WriteIdentifier(out, db);
        out.push_back('.');
      }
      WriteIdentifier(out, table);
      break;
    default: break;
  }
}

void WritePrivileges(std::string& out, const std::vector<PrivilegeType>& privs) {
  JoinList(out, privs, [](std::string& o, PrivilegeType p) { o += PrivilegeTypeText(p); });
}

void WriteGrantees(std::string& out, const std::vector<GrantUser>& users) {
  JoinList(out, users, [](std::string& o, const GrantUser& u) {
    WriteStringLiteral(o, u.user);
    o.push_back('@');
    WriteStringLiteral(o, u.host);
  });
}

}  // namespace

std::string_view PrivilegeTypeText(PrivilegeType p) {
  constexpr std::array<std::string_view, 20> kText = {
      "ALL PRIVILEGES", "SELECT",     "INSERT",      "UPDATE",    "DELETE",
      "CREATE",         "DROP",       "INDEX",       "ALTER",     "REFERENCES",
      "CREATE VIEW",    "SHOW VIEW",  "EXECUTE",     "TRIGGER",   "EVENT",
      "FILE",           "PROCESS",    "RELOAD",      "SHUTDOWN",  "SUPER",
  };
  auto i = static_cast<int64_t>(p);
  return (i >= 0 && i < static_cast<int64_t>(kText.size())) ? kText[i] : kText[1];
}

void TruncateTableStatement::Render(std::string& out) const {
  out += "TRUNCATE TABLE ";
  out += table_name;
}

void RenameTableStatement::Render(std::string& out) const {
  out += "RENAME TABLE " + old_name + " TO " + new_name;
}

void AnalyzeTableStatement::Render(std::string& out) const { WriteTableList(out, "ANALYZE", table_names); }
void OptimizeTableStatement::Render(std::string& out) const { WriteTableList(out, "OPTIMIZE", table_names); }
void RepairTableStatement::Render(std::string& out) const { WriteTableList(out, "REPAIR", table_names); }
void ChecksumTableStatement::Render(std::string& out) const { WriteTableList(out, "CHECKSUM", table_names); }
void CheckTableStatement::Render(std::string& out) const { WriteTableList(out, "CHECK", table_names); }

void LockTablesStatement::Render(std::string& out) const {
  out += "LOCK TABLES ";
  JoinList(out, table_locks, [](std::string& o, const TableLock& l) {
    o += l.table_name + " " + l.lock_type;
  });
}

void UnlockTablesStatement::Render(std::string& out) const { out += "UNLOCK TABLES"; }

void LoadDataStatement::Render(std::string& out) const {
  out += "LOAD DATA ";
  if (local) out += "LOCAL ";
  out += "INFILE ";
  WriteStringLiteral(out, file_name);
  out.push_back(' ');
  if (replace) out += "REPLACE ";
  out += "INTO TABLE " + table_name;
}

void HandlerStatement::Render(std::string& out) const {
  out += "HANDLER " + table_name + " " + operation;
  if (!index_name.empty()) out += " " + index_name;
}

void CacheIndexStatement::Render(std::string& out) const {
  out += "CACHE INDEX ";
  JoinList(out, table_indexes, [](std::string& o, const TableIndex& t) {
    o += t.table_name;
    if (!t.index_name.empty()) o += " " + t.index_name;
  });
  out += " IN " + key_cache_name;
}

void LoadIndexIntoCacheStatement::Render(std::string& out) const {
  out += "LOAD INDEX INTO CACHE ";
  JoinList(out, table_indexes, [](std::string& o, const TableIndex& t) { o += t.table_name; });
}

void KillStatement::Render(std::string& out) const {
  out += query ? "KILL QUERY " : "KILL ";
  out += std::to_string(connection_id);
}

void FlushStatement::Render(std::string& out) const {
  out += "FLUSH";
  if (privileges) out += " PRIVILEGES";
  if (logs) out += " LOGS";
  if (status) out += " STATUS";
  if (hosts) out += " HOSTS";
  if (tables) out += " TABLES";
}

void ResetStatement::Render(std::string& out) const {
  if (master) {
    out += "RESET MASTER";
  } else if (slave) {
    out += "RESET SLAVE";
  } else if (query_cache) {
    out += "RESET QUERY CACHE";
  } else {
    out += "RESET";
  }
}

void PurgeBinaryLogsStatement::Render(std::string& out) const {
  if (!to_log.empty()) {
    out += "PURGE BINARY LOGS TO ";
    WriteStringLiteral(out, to_log);
  } else {
    out += "PURGE BINARY LOGS BEFORE ";
    WriteStringLiteral(out, before);
  }
}

void BinlogStatement::Render(std::string& out) const {
  out += "BINLOG ";
  WriteStringLiteral(out, log);
}

void ChangeMasterStatement::Render(std::string& out) const {
  out += "CHANGE MASTER TO MASTER_HOST=";
  WriteStringLiteral(out, host);
  out += ", MASTER_PORT=" + std::to_string(port);
}

void StopSlaveStatement::Render(std::string& out) const { out += "STOP SLAVE"; }
void StartSlaveStatement::Render(std::string& out) const { out += "START SLAVE"; }

void DoStatement::Render(std::string& out) const {
  out += "DO ";
  JoinList(out, exprs, [](std::string& o, const ExprPtr& e) {
    if (e) e->Render(o);
  });
}

void HelpStatement::Render(std::string& out) const {
  out += "HELP ";
  WriteStringLiteral(out, topic);
}

void InstallPluginStatement::Render(std::string& out) const {
  out += "INSTALL PLUGIN " + plugin_name + " SONAME ";
  WriteStringLiteral(out, soname);
}

void UninstallPluginStatement::Render(std::string& out) const {
  out += "UNINSTALL PLUGIN " + plugin_name;
}

void ShowStatement::Render(std::string& out) const {
  out += "SHOW ";
  if (full) out += "FULL ";
  out += type;
  if (!like.empty()) {
    out += " LIKE ";
    WriteStringLiteral(out, like);
  }
  if (where) {
    out += " WHERE ";
    where->Render(out);
  }
}

void ShowCreateViewStatement::Render(std::string& out) const {
  out += "SHOW CREATE VIEW ";
  WriteIdentifier(out, view_name);
}

void ShowGrantsStatement::Render(std::string& out) const {
  out += "SHOW GRANTS";
  if (!user.empty()) {
    out += " FOR ";
    WriteAccount(out, user, host);
  }
}

void CreateTablespaceStatement::Render(std::string& out) const {
  out += "CREATE TABLESPACE " + name + " ADD DATAFILE ";
  WriteStringLiteral(out, data_file);
  out += " ENGINE = " + engine;
}

void AlterTablespaceStatement::Render(std::string& out) const {
  out += "ALTER TABLESPACE " + name + " ADD DATAFILE ";
  WriteStringLiteral(out, data_file);
}

void DropTablespaceStatement::Render(std::string& out) const { out += "DROP TABLESPACE " + name; }

void CreateServerStatement::Render(std::string& out) const {
  out += "CREATE SERVER " + name + " FOREIGN DATA WRAPPER ";
  WriteStringLiteral(out, wrapper);
  out += " OPTIONS (HOST ";
  WriteStringLiteral(out, host);
  out += ", PORT " + std::to_string(port) + ")";
}

void AlterServerStatement::Render(std::string& out) const {
  out += "ALTER SERVER " + name + " OPTIONS (HOST ";
  WriteStringLiteral(out, host);
  out += ")";
}

void DropServerStatement::Render(std::string& out) const {
  out += "DROP SERVER ";
  if (if_exists) out += "IF EXISTS ";
  out += name;
}

void AlterDatabaseStatement::Render(std::string& out) const {
  out += "ALTER DATABASE ";
  WriteIdentifier(out, name);
  if (!charset.empty()) out += " CHARACTER SET = " + charset;
  if (!collation.empty()) out += " COLLATE = " + collation;
}

void AlterViewStatement::Render(std::string& out) const {
  out += "ALTER VIEW ";
  WriteIdentifier(out, view_name);
  out += " AS ";
  if (select_stmt) select_stmt->Render(out);
}

void AlterInstanceStatement::Render(std::string& out) const { out += "ALTER INSTANCE " + action; }

void AlterLogfileGroupStatement::Render(std::string& out) const {
  out += "ALTER LOGFILE GROUP " + name;
  if (!engine.empty()) out += " ENGINE = " + engine;
}

void CreateUserStatement::Render(std::string& out) const {
  out += "CREATE USER ";
  WriteUserSpecs(out, users);
}

void AlterUserStatement::Render(std::string& out) const {
  out += "ALTER USER ";
  WriteUserSpecs(out, users);
}

void DropUserStatement::Render(std::string& out) const {
  out += "DROP USER ";
  if (if_exists) out += "IF EXISTS ";
  JoinList(out, users, [](std::string& o, const UserSpec& u) { WriteAccount(o, u.user, u.host); });
}

void SetPasswordStatement::Render(std::string& out) const {
  out += "SET PASSWORD";
  if (!user.empty()) {
    out += " FOR ";
    WriteAccount(out, user, host);
  }
  out += " = ";
  WriteStringLiteral(out, password);
}

void RenameUserStatement::Render(std::string& out) const {
  out += "RENAME USER ";
  WriteAccount(out, old_user, old_host);
  out += " TO ";
  WriteAccount(out, new_user, new_host);
}

void GrantStatement::Render(std::string& out) const {
  out += "GRANT ";
  WritePrivileges(out, privileges);
  out += " ON ";
  WritePrivilegeObject(out, object_type, database_name, table_name);
  out += " TO ";
  WriteGrantees(out, users);
  if (with_grant_option) out += " WITH GRANT OPTION";
}

void RevokeStatement::Render(std::string& out) const {
  out += "REVOKE ";
  WritePrivileges(out, privileges);
  out += " ON ";
  WritePrivilegeObject(out, object_type, database_name, table_name);
  out += " FROM ";
  WriteGrantees(out, users);
}

}  // namespace brenvik::sql::parser
