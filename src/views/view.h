#pragma once

#include <string>
#include <vector>

namespace brenvik::views {

// One view as CREATE VIEW defines it. The registry keeps text only: the
// definition is parsed again each time a statement reads the view.
struct View {
  std::string name;      // letter case as created
  std::string database;  // the database as the catalog files it
  // The view's SELECT as the parser renders it (never the whole CREATE
  // statement): SHOW CREATE VIEW puts the CREATE clauses around it and
  // INFORMATION_SCHEMA.VIEWS shows it alone.
  std::string definition;
  std::vector<std::string> columns;     // the view's column list; empty when none was written
  std::string check_option = "NONE";    // "NONE" or "CASCADED"
  std::string algorithm = "UNDEFINED";  // "UNDEFINED", "MERGE" or "TEMPTABLE"
  std::string definer_user;             // the account whose rights a DEFINER view reads with
  std::string definer_host;
  std::string security_type = "DEFINER";  // "DEFINER" or "INVOKER"
  std::string created;                    // RFC 3339 times
  std::string updated;

  // "user@host", as the INFORMATION_SCHEMA and SHOW answers print it.
  std::string Definer() const { return definer_user + "@" + definer_host; }
};

}  // namespace brenvik::views
