#include "storage/memory/row_cache.h"

#include <vector>

namespace brenvik::storage::memory {

const CompactRow* RowCache::Peek(uint64_t row_id) const {
  auto it = map_.find(row_id);
  return it == map_.end() ? nullptr : &it->second.row;
}

bool RowCache::Touch(uint64_t row_id) {
  auto it = map_.find(row_id);
  if (it == map_.end()) return false;
  MoveToEndAndEvict(&*it);
  return true;
}

void RowCache::Put(uint64_t row_id, CompactRow row) {
  auto [it, added] = map_.try_emplace(row_id);
  it->second.row = std::move(row);
  if (added) LinkAtEnd(&*it);
  MoveToEndAndEvict(&*it);
}

void RowCache::PutWithoutEviction(uint64_t row_id, CompactRow row) {
  auto [it, added] = map_.try_emplace(row_id);
  it->second.row = std::move(row);
  if (!added) Unlink(&*it);
  LinkAtEnd(&*it);
}

void RowCache::Erase(uint64_t row_id) {
  auto it = map_.find(row_id);
  if (it == map_.end()) return;
  Unlink(&*it);
  map_.erase(it);
}

void RowCache::Clear() {
  map_.clear();
  head_ = tail_ = nullptr;
}

std::vector<uint64_t> RowCache::AccessOrder() const {
  std::vector<uint64_t> ids;
  ids.reserve(map_.size());
  for (const Node* n = head_; n != nullptr; n = n->second.next) ids.push_back(n->first);
  return ids;
}

void RowCache::Unlink(Node* node) {
  Entry& e = node->second;
  (e.prev ? e.prev->second.next : head_) = e.next;
  (e.next ? e.next->second.prev : tail_) = e.prev;
  e.prev = e.next = nullptr;
}

void RowCache::LinkAtEnd(Node* node) {
  node->second.prev = tail_;
  node->second.next = nullptr;
  (tail_ ? tail_->second.next : head_) = node;
  tail_ = node;
}

void RowCache::MoveToEndAndEvict(Node* node) {
  if (node != tail_) {
    Unlink(node);
    LinkAtEnd(node);
  }
  if (map_.size() > capacity_ && head_ != node) {
    Node* oldest = head_;
    Unlink(oldest);
    map_.erase(oldest->first);
  }
}

}  // namespace brenvik::storage::memory
