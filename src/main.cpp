// The server's entry point: reads the configuration, prepares the data
// directory and the account registry, serves clients until SIGINT or SIGTERM.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auth/auth_manager.h"
#include "auth/default_auth_manager.h"
#include "binlog/binlog_manager.h"
#include "common/logger.h"
#include "config/config.h"
#include "metadata/catalog.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "server/server.h"
#include "storage/txn/transaction_manager.h"
#include "storage/txn/undo_journal.h"

namespace brenvik {
namespace {

void Print(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// The login check of the connection phase: the account registry decides.
common::Result<protocol::Account> CheckLogin(std::string_view user, std::string_view host,
                                             std::string_view challenge,
                                             std::string_view auth_response) {
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  ASSIGN_OR_RETURN(auth::User account,
                   accounts->Authenticate(user, host, challenge, auth_response));
  // The session knows the client by the host it connected from; the
  // account's own host ("%") is for privilege lookups.
  return protocol::Account{account.username, std::string(host), account.host};
}

// Opens the undo journal, takes back the changes of every transaction a
// crash left open (newest first, through the databases that hold their
// tables), empties the journal and installs it for the sessions. False
// when the journal is damaged or cannot be used: start-up then stops
// rather than serve rows that were never committed.
bool RecoverUndoJournal(const std::string& data_dir) {
  auto journal = storage::txn::UndoJournal::Open(platform::JoinPath(data_dir, "undo.journal"));
  if (!journal.has_value()) {
    common::Log("Failed to open the undo journal: {}", journal.error().message());
    return false;
  }
  storage::txn::UndoJournal::Unfinished left = (*journal)->TakeUnfinished();
  if (!left.entries.empty()) {
    std::reverse(left.entries.begin(), left.entries.end());
    std::shared_ptr<metadata::Catalog> catalog = metadata::GlobalCatalog();
    for (const std::string& db : catalog->ListDatabases()) {
      auto storage = catalog->GetDatabase(db);
      if (storage == nullptr) continue;
      if (common::Status st = storage->RollbackUndoLog(left.entries); !st.ok()) {
        common::Log("Warning: rollback of database {} after a crash: {}", db, st.message());
      }
    }
    common::Log("Rolled back {} uncommitted transaction(s) left by a crash", left.transactions);
  }
  if (common::Status st = (*journal)->Clear(); !st.ok()) {
    common::Log("Failed to empty the undo journal: {}", st.message());
    return false;
  }
  storage::txn::InstallDefaultUndoJournal(std::move(*journal));
  return true;
}

int Run() {
  Print("Brenvik - A MySQL-compatible database server");
  // Signals are blocked before any thread starts, so only the main thread's
  // sigwait receives them.
  platform::BlockStopSignals();
  platform::IgnoreSigpipe();

  auto loaded = config::LoadConfigFromFile("config.ini");
  if (!loaded.has_value()) {
    common::Log("Warning: Failed to load config.ini, using defaults: {}", loaded.error().message());
  }
  const config::Config& cfg = config::GetConfig();

  if (common::Status st = platform::MakeDirs(cfg.data_dir, 0755); !st.ok()) {
    common::Log("Failed to create data directory: {}", st.message());
    return 1;
  }
  // The catalog rebuilds every database and table from the data directory;
  // problems with single tables are logged and the table reported damaged.
  metadata::SetGlobalCatalog(metadata::NewCatalog());
  if (!RecoverUndoJournal(cfg.data_dir)) return 1;

  if (common::Status st = auth::LoadDefaultAuthManager(); !st.ok()) {
    common::Log("Failed to load user accounts: {}", st.message());
    return 1;
  }

  // Opening the binary log checks its newest file; do it before the first
  // client waits on it. A log that cannot be opened is retried per session.
  (void)binlog::DefaultBinlogManager();

  server::Server server(server::ServerOptions{cfg.bind_address, cfg.port, &CheckLogin});
  Print("Starting server...");
  if (common::Status st = server.Listen(); !st.ok()) {
    common::Log("Server failed to start: {}", st.message());
    return 1;
  }
  Print("Server started successfully");
  std::thread serve([&server] { server.Serve(); });

  platform::WaitForStopSignal();
  server.Stop();
  serve.join();
  // Every row change is already durable; stopping only ends the background
  // tasks (the deadlock detector) so the process exits cleanly.
  storage::txn::ShutdownDefaultTransactionManager();
  // A clean stop checkpoints each table's row index, so the next start
  // replays no log.
  for (const std::string& db : metadata::GlobalCatalog()->ListDatabases()) {
    if (auto storage = metadata::GlobalCatalog()->GetDatabase(db)) (void)storage->Checkpoint();
  }
  return 0;
}

}  // namespace
}  // namespace brenvik

int main() { return brenvik::Run(); }
