/*
 * Derives new failures from existing ones; the shared state is immutable, so other copies keep
 * their message.
 */
#include "common/status.h"

namespace brenvik::common {

const std::string& Status::message() const {
  // A static string, because the function returns a reference that must outlive the call.
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

Status Status::Wrap(std::string_view context) const {
  if (ok()) return *this;
  std::string text;
  // The 2 is for the ": " separator.
  text.reserve(context.size() + 2 + state_->message.size());
  text.append(context).append(": ").append(state_->message);
  return Status(state_->kind, std::move(text));
}

Status Status::WithKind(ErrorKind kind) const {
  if (ok()) return *this;
  return Status(kind, state_->message);
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string text(ErrorKindName(state_->kind));
  text.append(": ").append(state_->message);
  return text;
}

}  // namespace brenvik::common
