/*
 * Opens account registries and publishes one of them process-wide through an atomic pointer.
 * Readers take a lock-free path once it is set; before that, a mutex lets one thread at a time try
 * to create it. The start-up call goes through the same path and drops the pointer.
 */
#include "auth/default_auth_manager.h"

#include <atomic>
#include <mutex>

#include "config/config.h"
#include "platform/fs.h"

namespace brenvik::auth {
namespace {

std::mutex g_create_mu;
std::atomic<AuthManager*> g_default{nullptr};  // set once, never freed

}  // namespace

common::Result<std::unique_ptr<AuthManager>> NewAuthManagerWithDir(const std::string& dir) {
  return AuthManager::Open(dir, config::GetConfig().root_password);
}

common::Result<std::unique_ptr<AuthManager>> NewAuthManager() {
  std::string data_dir = config::GetConfig().GetDataDir();
  if (data_dir.empty()) data_dir = "./data";
  return NewAuthManagerWithDir(platform::JoinPath(data_dir, "auth"));
}

common::Result<AuthManager*> DefaultAuthManager() {
  if (AuthManager* am = g_default.load(std::memory_order_acquire)) return am;
  std::lock_guard lock(g_create_mu);
  // Another thread may have finished creation while this one waited. The mutex already orders its
  // store before this load, so relaxed suffices.
  if (AuthManager* am = g_default.load(std::memory_order_relaxed)) return am;
  ASSIGN_OR_RETURN(std::unique_ptr<AuthManager> created, NewAuthManager());
  AuthManager* am = created.release();  // process-wide: lives until exit
  // Pairs with the acquire load above: a thread that sees the pointer also sees the finished
  // object.
  g_default.store(am, std::memory_order_release);
  return am;
}

common::Status LoadDefaultAuthManager() {
  RETURN_IF_ERROR(DefaultAuthManager());
  return common::Status::OK();
}

}  // namespace brenvik::auth
