// SHOW BINARY LOGS (SHOW MASTER LOGS): the binary log's files as they are on
// disk now, oldest first, with their sizes.
#include <string>

#include "binlog/binlog_manager.h"
#include "binlog/binlog_purge.h"
#include "introspection/show_answers.h"
#include "sql/executor/access/privileges.h"

namespace brenvik::introspection {

ShowResult ShowBinaryLogs(const IntrospectionContext& ctx) {
  // The files' names and sizes tell how much was written: the account needs
  // the privilege PURGE BINARY LOGS needs.
  RETURN_IF_ERROR(sql::executor::access::CheckPrivileges(
      std::string(ctx.user), std::string(ctx.host),
      {sql::executor::access::PrivilegeCheck{auth::kPrivilegeSuper, "", ""}}));
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Log_name", 512), NumberColumn("File_size", 20)};
  std::shared_ptr<binlog::BinlogManager> log = binlog::DefaultBinlogManager();
  if (!log) return rs;
  ASSIGN_OR_RETURN(std::vector<binlog::BinlogFileInfo> files,
                   binlog::ListBinlogFiles(log->config().log_dir));
  // The current file's size on disk may include the zeros written ahead of
  // its end; the size shown is that of its events.
  const uint64_t current = log->file_number();
  const int64_t current_size = log->file_size();
  for (const binlog::BinlogFileInfo& file : files) {
    const int64_t size = file.number == current ? current_size : file.size;
    AddRow(rs, {file.name, std::to_string(size)});
  }
  return rs;
}

}  // namespace brenvik::introspection
