// Digests, Base64, ciphers, case mapping and concatenation. A function of one
// text uses its first argument (any others are ignored) and gives NULL
// without one or for NULL.

#include <optional>

#include "sql/expr/case_map.h"
#include "sql/expr/functions_impl.h"
#include "types/aes_cipher.h"
#include "types/base64.h"
#include "types/digest.h"

namespace brenvik::sql::expr::internal {
namespace {

std::optional<std::string_view> TextArg(Args args, size_t i, Frame& f) {
  if (i >= args.size() || args[i].is_null()) return std::nullopt;
  return ArgText(args[i], f);
}

Datum Keep(std::string s, Frame& f) { return Datum::Str(f.arena.Keep(std::move(s))); }

FunctionResult KeepResult(common::Result<std::string> r, Frame& f) {
  if (!r.has_value()) return common::Error(std::move(r).error());
  return Keep(std::move(*r), f);
}

FunctionResult KeepOptional(common::Result<std::optional<std::string>> r, Frame& f) {
  if (!r.has_value()) return common::Error(std::move(r).error());
  if (!r->has_value()) return Datum();
  return Keep(std::move(**r), f);
}

}  // namespace

FunctionResult Md5(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  return KeepResult(types::Md5(*t), f);
}

FunctionResult Sha1(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  return KeepResult(types::Sha1(*t), f);
}

FunctionResult ToBase64(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  return Keep(types::Base64(*t), f);
}

// Text that is not padded standard Base64 gives NULL.
FunctionResult FromBase64(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  std::optional<std::string> bytes = types::FromBase64(*t);
  if (!bytes) return Datum();
  return Keep(std::move(*bytes), f);
}

// Both need the data and the key; fewer arguments or a NULL one give NULL.
FunctionResult AesEncrypt(Args args, Frame& f) {
  std::optional<std::string_view> data = TextArg(args, 0, f);
  std::optional<std::string_view> key = TextArg(args, 1, f);
  if (!data || !key) return Datum();
  return KeepOptional(types::AesEncrypt(*data, *key, f.ctx.default_cipher_key), f);
}

FunctionResult AesDecrypt(Args args, Frame& f) {
  std::optional<std::string_view> data = TextArg(args, 0, f);
  std::optional<std::string_view> key = TextArg(args, 1, f);
  if (!data || !key) return Datum();
  return KeepOptional(types::AesDecrypt(*data, *key, f.ctx.default_cipher_key), f);
}

FunctionResult Lower(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  return Keep(ToLowerCase(*t), f);
}

FunctionResult Upper(Args args, Frame& f) {
  std::optional<std::string_view> t = TextArg(args, 0, f);
  if (!t) return Datum();
  return Keep(ToUpperCase(*t), f);
}

// The texts of the arguments in order, NULL arguments left out; never NULL.
// NULL when any argument is NULL.
FunctionResult Concat(Args args, Frame& f) {
  std::string out;
  for (const Datum& a : args) {
    if (a.is_null()) return Datum();
    AppendDatumText(a, out);
  }
  return Keep(std::move(out), f);
}

}  // namespace brenvik::sql::expr::internal
