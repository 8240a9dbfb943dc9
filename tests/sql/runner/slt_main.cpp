// slt_runner [--binary PATH] FILE
//   Starts the server (PATH, or $BRENVIK_BINARY) in a temporary directory,
//   runs the SQL logic test FILE against it and stops it, which must end
//   the process with status 0. Exit status: 0 when every record passed, 1
//   when one failed or the server misbehaved, 2 for a usage or file error.
#include <fmt/format.h>

#include <iostream>
#include <string>
#include <string_view>

#include "e2e/test_server.h"
#include "platform/fs.h"
#include "sql/runner/script.h"
#include "sql/runner/script_runner.h"

namespace {

using brenvik::e2e::ServerOptions;
using brenvik::e2e::TestServer;

int Usage() {
  std::cerr << "usage: slt_runner [--binary PATH] FILE\n";
  return 2;
}

int RunFile(const std::string& path, ServerOptions options) {
  auto text = brenvik::platform::ReadFile(path);
  if (!text) {
    std::cerr << fmt::format("{}: {}\n", path, text.error().ToString());
    return 2;
  }
  auto records = brenvik::slt::ParseScript(*text);
  if (!records) {
    std::cerr << fmt::format("{}: {}\n", path, records.error().message());
    return 2;
  }
  auto server = TestServer::Start(std::move(options));
  if (!server) {
    std::cerr << fmt::format("{}: cannot start the server: {}\n", path, server.error().ToString());
    return 1;
  }
  brenvik::slt::ScriptRunner runner(**server, path, std::cout);
  int failed = runner.Run(*records);
  if ((*server)->running()) {
    auto code = (*server)->Stop();
    if (!code || *code != 0) {
      ++failed;
      std::cout << fmt::format(
          "{}: the server did not stop cleanly: {}\n", path,
          code ? fmt::format("exit status {}; stderr:\n{}", *code, (*server)->StderrTail())
               : code.error().ToString());
    }
  } else if (failed == 0) {
    // It ended on its own after the last record that used it.
    ++failed;
    auto status = (*server)->exit_status();
    std::cout << fmt::format("{}: the server ended before the end of the file ({}); stderr:\n{}\n",
                             path, status ? status->ToString() : "unknown status",
                             (*server)->StderrTail());
  }
  if (failed > 0) {
    (*server)->KeepDirectory(true);
    std::cout << fmt::format("{}: {} of {} records failed\n", path, failed, records->size());
    return 1;
  }
  std::cout << fmt::format("{}: {} records passed\n", path, records->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--binary" && i + 1 < argc) {
      options.binary = argv[++i];
    } else if (!arg.empty() && arg.front() != '-' && file.empty()) {
      file = arg;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  return RunFile(file, std::move(options));
}
