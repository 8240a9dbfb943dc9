#include "sql/executor/executor.h"

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
using common::Status;

namespace {
Status NotYet(std::string_view what) {
  return Status(ErrorKind::kNotSupportedYet, std::string(what) + " is not supported yet");
}
}  // namespace

common::Result<Result> Executor::Execute(const parser::Statement& /*statement*/,
                                         std::span<const ParamValue> /*params*/) {
  return Error(ErrorKind::kNotSupportedYet, "unsupported statement type");
}

common::Result<std::vector<Column>> Executor::DescribeColumns(
    const parser::Statement& /*statement*/) {
  return Error(NotYet("describing result columns"));
}

common::Result<stored::VariableValue> Executor::EvaluateSetValue(const parser::Expr& /*expr*/) {
  return Error(NotYet("this SET value"));
}

Status Executor::BeginTransaction() { return NotYet("BEGIN"); }
Status Executor::CommitTransaction() { return NotYet("COMMIT"); }
Status Executor::RollbackTransaction() { return NotYet("ROLLBACK"); }
Status Executor::Savepoint(std::string_view /*name*/) { return NotYet("SAVEPOINT"); }
Status Executor::RollbackToSavepoint(std::string_view /*name*/) {
  return NotYet("ROLLBACK TO SAVEPOINT");
}
Status Executor::ReleaseSavepoint(std::string_view /*name*/) { return NotYet("RELEASE SAVEPOINT"); }

}  // namespace brenvik::sql::executor
