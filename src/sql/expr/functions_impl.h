#pragma once

// Internal to the evaluator: the bodies of the built-in functions. Each takes
// the evaluated arguments (possibly NULL, possibly more or fewer than the
// function uses) and the frame.

#include <span>

#include "sql/expr/node.h"

namespace brenvik::sql::expr::internal {

using FunctionResult = common::Result<Datum>;
using Args = std::span<const Datum>;

// Text functions (functions_text.cpp).
FunctionResult Md5(Args args, Frame& f);
FunctionResult Sha1(Args args, Frame& f);
FunctionResult ToBase64(Args args, Frame& f);
FunctionResult FromBase64(Args args, Frame& f);
FunctionResult AesEncrypt(Args args, Frame& f);
FunctionResult AesDecrypt(Args args, Frame& f);
FunctionResult Lower(Args args, Frame& f);
FunctionResult Upper(Args args, Frame& f);
FunctionResult Concat(Args args, Frame& f);

// Session and clock functions (functions_session.cpp).
FunctionResult Now(Args args, Frame& f);
FunctionResult CurrentDate(Args args, Frame& f);
FunctionResult CurrentTime(Args args, Frame& f);
FunctionResult Database(Args args, Frame& f);
FunctionResult Version(Args args, Frame& f);
FunctionResult CurrentUser(Args args, Frame& f);
FunctionResult CurrentAccount(Args args, Frame& f);
FunctionResult LastInsertId(Args args, Frame& f);

// Aggregates evaluated outside grouping; never reached (refused when
// compiling).
FunctionResult NotAScalar(Args args, Frame& f);

}  // namespace brenvik::sql::expr::internal
