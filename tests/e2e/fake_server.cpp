// A stand-in for the server binary, used to test the fixture's process
// handling without the real server. It reads config.ini from the working
// directory like the server does, records each launch in
// "<data_dir>/launches.log" ("launch on port N", then "serving on port N"
// once it listens) and behaves as `[fake] mode=` says:
//   serve         listen, print "Server started successfully", exit with
//                 `[fake] exit_code=` (default 0) on SIGTERM
//   fail          print to stderr (`[fake] noise=` more bytes) and exit 3
//                 without listening
//   hang          never listen; exit 0 on SIGTERM
//   stubborn      listen and ignore SIGTERM
//   busy_once     on the first launch report the port as in use and exit 1,
//                 afterwards serve
//   abort_on_term listen and abort() on SIGTERM
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> ReadIni(const char* path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

int CountLaunches(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line.starts_with("launch ") ? 1 : 0;
  return n;
}

bool Listen(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr,
                 "Server failed to start: failed to listen on %s:%d: address already in use\n",
                 address.c_str(), port);
    return false;
  }
  return true;  // the descriptor stays open until the process ends
}

int WaitForTerm() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace

int main() {
  auto ini = ReadIni("config.ini");
  std::string mode = ini.count("fake.mode") ? ini["fake.mode"] : "serve";
  std::string data_dir = ini["server.data_dir"];
  int port = std::atoi(ini["server.port"].c_str());
  mkdir(data_dir.c_str(), 0755);
  std::string log = data_dir + "/launches.log";
  int earlier = CountLaunches(log);
  std::ofstream(log, std::ios::app) << "launch on port " << port << "\n";

  std::puts("Brenvik - A MySQL-compatible database server");
  std::fflush(stdout);
  if (mode == "fail") {
    // `[fake] noise=N` writes N more bytes between the first and last line.
    std::fputs("fake: cannot start\n", stderr);
    std::fputs(std::string(std::atoi(ini["fake.noise"].c_str()), 'x').c_str(), stderr);
    std::fputs("\nfake: giving up\n", stderr);
    return 3;
  }
  if (mode == "hang") {
    WaitForTerm();
    return 0;
  }
  if (mode == "busy_once" && earlier == 0) {
    std::fprintf(
        stderr,
        "Server failed to start: failed to listen on 127.0.0.1:%d: address already in use\n", port);
    return 1;
  }
  if (mode == "stubborn") signal(SIGTERM, SIG_IGN);
  if (!Listen(ini["server.bind_address"], port)) return 1;
  std::ofstream(log, std::ios::app) << "serving on port " << port << "\n";
  std::puts("Server started successfully");
  std::fflush(stdout);
  if (mode == "stubborn") {
    while (true) pause();
  }
  WaitForTerm();
  if (mode == "abort_on_term") std::abort();
  return ini.count("fake.exit_code") ? std::atoi(ini["fake.exit_code"].c_str()) : 0;
}
