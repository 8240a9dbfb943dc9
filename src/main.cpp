#include <cstdio>

int main() {
  std::puts("Brenvik - A MySQL-compatible database server");
  return 0;
}
