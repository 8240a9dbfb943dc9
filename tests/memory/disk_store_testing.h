/*
 * Builds rows, opens the store for shop.Orders and handles raw files for the storage tests.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "storage/memory/disk_store.h"
#include "persistence/temp_dir.h"

namespace brenvik::storage::memory {

inline Row MakeRow(int64_t id, std::string name) {
  return Row{{"id", Value(id)}, {"name", Value(std::move(name))}};
}

// A failed open is recorded as a test failure and yields null.
inline std::unique_ptr<DiskStore> OpenStore(const std::string& dir,
                                            DiskStore::Options options = {}) {
  auto store = DiskStore::Open("shop", "Orders", dir, options);
  EXPECT_TRUE(store.has_value()) << store.error().ToString();
  return store.has_value() ? std::move(*store) : nullptr;
}

// Gives 0 for a missing file too, so existence needs its own check.
inline uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

inline void CutFile(const std::string& path, uint64_t size) {
  std::filesystem::resize_file(path, size);
}

}  // namespace brenvik::storage::memory
