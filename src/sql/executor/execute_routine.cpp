// CREATE, DROP and ALTER PROCEDURE/FUNCTION, CALL, and the run of a routine
// body on this executor.
#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "routines/routine_registry.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/executor.h"
#include "sql/executor/interpreter/body.h"
#include "sql/executor/interpreter/interpreter.h"
#include "sql/executor/routine_host.h"
#include "sql/executor/statement_context.h"
#include "sql/executor/statements/handlers.h"
#include "sql/expr/compiled_expr.h"
#include "stored/variable_manager.h"

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace p = parser;
namespace r = routines;
using access::SplitQualifiedName;
using statements::DefinerOf;

namespace {

std::string_view ModeWord(r::ParamMode mode) {
  switch (mode) {
    case r::ParamMode::kOut: return "OUT";
    case r::ParamMode::kInOut: return "INOUT";
    default: return "IN";
  }
}

// The database and name a routine statement names ("db.p" or "p" in the
// current database); kNoDatabaseSelected or kUnknownDatabase when there is
// none.
common::Result<std::pair<std::string, std::string>> ResolveRoutineName(
    const StatementContext& ctx, std::string_view written, bool must_exist = true) {
  auto [db, name] = SplitQualifiedName(written, ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  // DROP, ALTER and CALL pass false, so a missing database does not stop them here and they go on
  // to look the routine up themselves.
  if (must_exist && ctx.catalog->GetDatabase(db) == nullptr) {
    return Error(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
  }
  // The routine belongs to the database as it is filed.
  if (std::optional<std::string> filed = ctx.catalog->DatabaseName(db)) db = *filed;
  return std::pair{std::move(db), std::move(name)};
}

// A template because the two CREATE nodes are separate types that share these field names. The
// return type is left for the caller to set.
template <typename Node>
r::StoredRoutine RoutineOf(const Node& s, r::RoutineKind kind, std::string db, std::string name,
                           std::string definer) {
  r::StoredRoutine routine;
  routine.name = std::move(name);
  routine.db_name = std::move(db);
  routine.kind = kind;
  for (const p::StoredProcParam& param : s.params) {
    r::ParamMode mode = kind == r::RoutineKind::kFunction ? r::ParamMode::kIn
                        : param.type == p::StoredProcParamType::kOut   ? r::ParamMode::kOut
                        : param.type == p::StoredProcParamType::kInOut ? r::ParamMode::kInOut
                                                                       : r::ParamMode::kIn;
    routine.params.push_back({param.name, mode, param.data_type});
  }
  routine.body = s.body;
  routine.deterministic = s.deterministic;
  routine.sql_data_access = s.sql_data_access;
  routine.comment = s.comment;
  routine.definer = std::move(definer);
  return routine;
}

// Restores the executor's current database and routine frame on every way
// out of a routine run.
class RoutineScope {
 public:
  // The references are to the executor's own members, and the saved copies are taken in the
  // initialiser list before the body overwrites them. The routine and its frame are held by
  // pointer only and must outlive the scope. Nested scopes must end in reverse order, since each
  // puts back what it found.
  RoutineScope(std::string& db, interpreter::Frame*& frame, const r::StoredRoutine*& running,
               int& depth, const r::StoredRoutine& routine, interpreter::Frame* routine_frame)
      : db_(db), frame_(frame), running_(running), depth_(depth), saved_db_(db),
        saved_frame_(frame), saved_running_(running) {
    db_ = routine.db_name;
    frame_ = routine_frame;
    running_ = &routine;
    ++depth_;
  }
  ~RoutineScope() {
    db_ = std::move(saved_db_);
    frame_ = saved_frame_;
    running_ = saved_running_;
    --depth_;
  }
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  std::string& db_;
  interpreter::Frame*& frame_;
  const r::StoredRoutine*& running_;
  int& depth_;
  std::string saved_db_;
  interpreter::Frame* saved_frame_;
  const r::StoredRoutine* saved_running_;
};

}  // namespace

Status Executor::CheckExecute(const r::StoredRoutine& routine) const {
  return access::CheckRoutineRight(user_, host_, auth::kPrivilegeExecute, routine.db_name,
                                   routine.name, routine.definer);
}

// Builds the routine from either node type, compiles its body as a trial, then registers it and
// records its catalog rows in one callback. The definer, name and body checks come before that
// callback, so a failure there leaves both registry and catalog unchanged.
common::Result<Result> Executor::CreateRoutine(const p::Statement& st, StatementContext& ctx) {
  const bool function = st.kind() == p::StatementKind::kCreateFunction;
  const r::RoutineKind kind = function ? r::RoutineKind::kFunction : r::RoutineKind::kProcedure;
  r::StoredRoutine routine;
  bool or_replace = false;
  bool if_not_exists = false;
  // DEFINER = names the account the routine is shown as defined by (as a
  // dump writes it); another account than the session's needs SUPER.
  const std::string& definer_clause = function ? st.As<p::CreateFunctionStatement>()->definer
                                               : st.As<p::CreateProcedureStatement>()->definer;
  ASSIGN_OR_RETURN(auto definer_account, DefinerOf(ctx, definer_clause));
  std::string definer = definer_account.first + "@" + definer_account.second;
  if (function) {
    const auto& s = *st.As<p::CreateFunctionStatement>();
    ASSIGN_OR_RETURN(auto names, ResolveRoutineName(ctx, s.name));
    routine = RoutineOf(s, kind, std::move(names.first), std::move(names.second), definer);
    routine.return_type = s.return_type;
    or_replace = s.or_replace;
    if_not_exists = s.if_not_exists;
  } else {
    const auto& s = *st.As<p::CreateProcedureStatement>();
    ASSIGN_OR_RETURN(auto names, ResolveRoutineName(ctx, s.name));
    routine = RoutineOf(s, kind, std::move(names.first), std::move(names.second), definer);
    or_replace = s.or_replace;
    if_not_exists = s.if_not_exists;
  }
  // The body is read now, so that a routine that could not run is refused
  // here rather than failing at every call.
  ASSIGN_OR_RETURN(interpreter::BodyProgram checked, interpreter::CompileBody(routine));
  (void)checked;
  r::RoutineRegistry& registry = r::DefaultRoutineRegistry();
  // Copied now because the callback moves `routine` into the registry, while the catalog calls
  // after that move still need these values.
  const std::string db = routine.db_name;
  const std::string name = routine.name;
  const std::string body = routine.body;
  const std::string return_type = routine.return_type;
  std::vector<metadata::ParameterMap> params;
  for (const r::RoutineParam& param : routine.params) {
    params.push_back({{"mode", std::string(ModeWord(param.mode))},
                      {"name", param.name},
                      {"type", param.data_type}});
  }
  // Checked and written under the catalog's definition lock: a DROP
  // DATABASE either comes first (Unknown database) or removes the routine.
  const common::Status defined = ctx.catalog->DefineInDatabase(
      db,
      [&]() -> Status {
        // Looked up before Create, since after a successful Create the routine is there either
        // way.
        const bool existed = registry.Get(db, name, kind) != nullptr;
        // With IF NOT EXISTS an existing routine is kept and the statement succeeds without
        // changes; OR REPLACE wins when both flags are set.
        if (existed && if_not_exists && !or_replace) return Status::OK();
        RETURN_IF_ERROR(registry.Create(std::move(routine), or_replace));
        if (existed) {
          ctx.catalog->RemoveRoutineMetadata(db, name);
          ctx.catalog->RemoveRoutineParameters(db, name);
        }
        ctx.catalog->RecordRoutineMetadata(db, name, function ? "FUNCTION" : "PROCEDURE", body,
                                           return_type, params);
        return Status::OK();
      },
      {ctx.user, ctx.host});
  RETURN_IF_ERROR(defined);
  return Result(ExecResult{});
}

// Works in the order rights, registry, catalog rows: the rows are removed only once the registry
// has dropped the routine, so a failed drop leaves them as they were.
common::Result<Result> Executor::DropRoutine(const p::Statement& st, StatementContext& ctx) {
  const bool function = st.kind() == p::StatementKind::kDropFunction;
  const r::RoutineKind kind = function ? r::RoutineKind::kFunction : r::RoutineKind::kProcedure;
  const std::string& written = function ? st.As<p::DropFunctionStatement>()->name
                                        : st.As<p::DropProcedureStatement>()->name;
  const bool if_exists = function ? st.As<p::DropFunctionStatement>()->if_exists
                                  : st.As<p::DropProcedureStatement>()->if_exists;
  ASSIGN_OR_RETURN(auto names, ResolveRoutineName(ctx, written, /*must_exist=*/false));
  auto& [db, name] = names;
  {
    // The right is checked before a missing routine is reported, and also under IF EXISTS, so a
    // failed check is what the caller sees first. The registry entry is fetched here only for its
    // definer.
    r::RoutineRegistry::Ptr existing = r::DefaultRoutineRegistry().Get(db, name, kind);
    RETURN_IF_ERROR(access::CheckRoutineRight(ctx.user, ctx.host, auth::kPrivilegeAlterRoutine,
                                              db, name,
                                              existing != nullptr ? existing->definer : ""));
  }
  ASSIGN_OR_RETURN(bool dropped, r::DefaultRoutineRegistry().Drop(db, name, kind));
  if (!dropped) {
    if (if_exists) return Result(ExecResult{});
    return Error(r::RoutineNotFound(kind, db, name));
  }
  // The bookkeeping rows hold both kinds under one name: keep the other
  // kind's row when it still exists.
  const r::RoutineKind other = function ? r::RoutineKind::kProcedure : r::RoutineKind::kFunction;
  if (r::DefaultRoutineRegistry().Get(db, name, other) == nullptr) {
    ctx.catalog->RemoveRoutineMetadata(db, name);
    ctx.catalog->RemoveRoutineParameters(db, name);
  }
  return Result(ExecResult{});
}

common::Result<Result> Executor::AlterRoutine(const p::Statement& st, StatementContext& ctx) {
  std::string written, comment, access;
  bool function = false;
  bool has_comment = false;
  if (const auto* proc = st.As<p::AlterProcedureStatement>()) {
    written = proc->name, comment = proc->comment, access = proc->sql_data_access;
    has_comment = proc->has_comment;
  } else if (const auto* fn = st.As<p::AlterFunctionStatement>()) {
    written = fn->name, comment = fn->comment, access = fn->sql_data_access, function = true;
    has_comment = fn->has_comment;
  } else if (const auto* any = st.As<p::AlterRoutineStatement>()) {
    written = any->name, comment = any->comment, access = any->sql_data_access,
    function = any->is_function;
    // Here a comment counts as given only when it is not empty; the other two branches read a
    // flag, so they can set an empty comment.
    has_comment = !comment.empty();
  }
  // Keeps a missing COMMENT clause apart from an empty comment. The view points into the local
  // `comment`, which must stay unchanged until the callback below has run.
  const std::optional<std::string_view> new_comment =
      has_comment ? std::optional<std::string_view>(comment) : std::nullopt;
  const r::RoutineKind kind = function ? r::RoutineKind::kFunction : r::RoutineKind::kProcedure;
  ASSIGN_OR_RETURN(auto names, ResolveRoutineName(ctx, written, /*must_exist=*/false));
  {
    r::RoutineRegistry::Ptr existing =
        r::DefaultRoutineRegistry().Get(names.first, names.second, kind);
    RETURN_IF_ERROR(access::CheckRoutineRight(ctx.user, ctx.host, auth::kPrivilegeAlterRoutine,
                                              names.first, names.second,
                                              existing != nullptr ? existing->definer : ""));
  }
  Status altered = ctx.catalog->DefineInDatabase(
      names.first,
      [&]() -> Status {
        RETURN_IF_ERROR(
            r::DefaultRoutineRegistry().Alter(names.first, names.second, kind, new_comment, access));
        // Reached only when the registry accepted the change. The comment alone is passed to the
        // catalog here; a new data access setting goes to the registry, and without a COMMENT
        // clause the catalog is not called.
        if (has_comment) {
          ctx.catalog->UpdateRoutineMetadata(names.first, names.second, static_cast<int>(kind),
                                             comment);
        }
        return Status::OK();
      },
      {ctx.user, ctx.host});
  // A routine of a database that is gone is simply not there.
  if (!altered.ok() && altered.kind() == ErrorKind::kUnknownDatabase) {
    return Error(r::RoutineNotFound(kind, names.first, names.second));
  }
  RETURN_IF_ERROR(altered);
  return Result(ExecResult{});
}

// Finds the procedure and checks the right, binds the arguments into a fresh frame, runs the body,
// then copies OUT and INOUT parameters back. For an INOUT parameter called with @x holding 5, the
// frame starts with 5 under the parameter's name; if the body sets it to 6, @x is written with 6
// after the body ends.
common::Result<Result> Executor::Call(const p::CallStatement& st, StatementContext& ctx) {
  ASSIGN_OR_RETURN(auto names, ResolveRoutineName(ctx, st.proc_name, /*must_exist=*/false));
  r::RoutineRegistry::Ptr routine =
      r::DefaultRoutineRegistry().Get(names.first, names.second, r::RoutineKind::kProcedure);
  if (routine == nullptr) {
    return Error(r::RoutineNotFound(r::RoutineKind::kProcedure, names.first, names.second));
  }
  RETURN_IF_ERROR(CheckExecute(*routine));
  // The loop below indexes params by argument position, so the counts have to match before it
  // starts.
  if (st.args.size() != routine->params.size()) {
    return Error(ErrorKind::kRoutineArgCount,
                 fmt::format("Incorrect number of arguments for PROCEDURE {}.{}; expected {}, got {}",
                             routine->db_name, routine->name, routine->params.size(),
                             st.args.size()));
  }
  // Arguments are evaluated in the caller's scope; OUT and INOUT ones must
  // be variables the values are written back to.
  interpreter::Frame frame(ColumnTypeRules());
  // Written back in argument order, so when one variable is passed for two outputs, the later
  // parameter's value is the one that stays.
  std::vector<std::pair<size_t, std::string>> outputs;  // parameter, variable
  for (size_t i = 0; i < st.args.size(); ++i) {
    const r::RoutineParam& param = routine->params[i];
    if (param.mode != r::ParamMode::kIn) {
      const auto* ref = st.args[i]->As<p::ColumnRef>();
      // Accepted are a user variable such as @x and, inside a running routine, a name its frame
      // knows. System variables (@@) and qualified names are refused, and so are bare names when
      // frame_ is null.
      const bool variable =
          ref != nullptr && ref->parts.size() <= 1 && !ref->name.starts_with("@@") &&
          (ref->name.starts_with("@") || (frame_ != nullptr && frame_->Find(ref->name) != nullptr));
      if (!variable) {
        return Error(ErrorKind::kNotAVariable,
                     fmt::format("OUT or INOUT argument {} for routine {}.{} is not a variable",
                                 i + 1, routine->db_name, routine->name));
      }
      outputs.push_back({i, ref->name});
    }
    // An OUT parameter keeps this default NULL: the variable's present value is not read and does
    // not reach the body through the parameter.
    expr::Value value;
    if (param.mode != r::ParamMode::kOut) {
      // The new frame is not installed yet, so an argument naming x means the caller's x even when
      // the procedure has a parameter x.
      ASSIGN_OR_RETURN(value, expr::EvalExpression(*st.args[i], ctx.eval));
    }
    RETURN_IF_ERROR(frame.Declare(param.name, param.data_type, value));
  }
  // The value is dropped, as CALL has no use for one. An error returns from here, before any
  // output is copied back.
  ASSIGN_OR_RETURN(std::optional<expr::Value> ignored, RunRoutine(*routine, frame));
  (void)ignored;
  BodyRunner host(*this);
  for (const auto& [index, target] : outputs) {
    const expr::Value* value = frame.Find(routine->params[index].name);
    expr::Value v = value != nullptr ? *value : expr::Value();
    if (target.starts_with("@")) {
      RETURN_IF_ERROR(host.SetUserVariable(target.substr(1), v));
    } else {
      // frame_ is the caller's frame again, since the scope in RunRoutine has ended, and it is not
      // null: a bare name passed the variable check only because this frame held it.
      RETURN_IF_ERROR(frame_->Assign(target, v));
    }
  }
  return Result(ExecResult{});
}

// Expects the parameters to be declared in `frame` already and leaves their final values there for
// the caller to read. The body is compiled again on each run.
common::Result<std::optional<expr::Value>> Executor::RunRoutine(const r::StoredRoutine& routine,
                                                                interpreter::Frame& frame) {
  // Checked before RoutineScope raises the depth, so runaway recursion ends in an error once the
  // depth reaches kMaxStatementDepth.
  if (depth_ >= kMaxStatementDepth) return Error(NestedTooDeep());
  // Compiled before the scope opens; a failure here leaves the executor's database, frame and
  // depth unchanged.
  ASSIGN_OR_RETURN(interpreter::BodyProgram program, interpreter::CompileBody(routine));
  // Must stay alive until RunBody returns: the body runs with the routine's own database as the
  // current one, and the caller's is put back on success and error alike.
  RoutineScope scope(db_name_, frame_, routine_, depth_, routine, &frame);
  BodyRunner host(*this);
  return interpreter::RunBody(routine, program, frame, host);
}

}  // namespace brenvik::sql::executor
