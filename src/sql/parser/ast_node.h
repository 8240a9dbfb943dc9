#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brenvik::sql::parser {

// The syntax tree's four interfaces: `Statement` (a whole statement), `Expr`
// (a value expression), `SelectExpr` (one select-list item) and `TableExpr`
// (one FROM or JOIN source). Each node carries a kind tag and is told apart
// with `Is<T>()` and the checked downcast `As<T>()`, which returns nullptr
// when the node is of another type.
//
// Ownership and lifetime: a tree owns its children through std::unique_ptr;
// it is built once by the parser and never changed afterwards, so consumers
// receive it through const accessors only. A tree may be read and rendered
// by several threads at once; registries that keep a tree across tasks hold
// it as std::shared_ptr<const Statement>.
//
// Rendering: `String()` renders a node as SQL text that parses back to the
// same tree; `Render` appends the same text to a caller's buffer.

// Every statement node type, in declaration order.
#define BRENVIK_STATEMENT_KINDS(X)                                                          \
  X(Select) X(Insert) X(Replace) X(Update) X(Delete) X(Set) X(Prepare) X(Execute)          \
  X(Deallocate) X(Begin) X(Commit) X(Rollback) X(RollbackToSavepoint) X(Savepoint)         \
  X(ReleaseSavepoint) X(CreateDatabase) X(CreateTable) X(CreateIndex) X(CreateView)        \
  X(CreateProcedure) X(CreateFunction) X(DropProcedure) X(DropFunction) X(CreateTrigger)   \
  X(DropTrigger) X(DropDatabase) X(DropTable) X(DropViewStatementAST) X(DropIndex)         \
  X(AlterTable) X(CreateEvent) X(AlterEvent) X(AlterProcedure) X(AlterFunction)            \
  X(UnlockTables) X(Show) X(StopSlave) X(LoadData) X(LockTables) X(Help) X(Kill) X(Flush)  \
  X(PurgeBinaryLogs) X(Reset) X(CacheIndex) X(CheckTable) X(RenameTable) X(RepairTable)    \
  X(Binlog) X(ChangeMaster) X(InstallPlugin) X(AnalyzeTable) X(Handler) X(OptimizeTable)   \
  X(TruncateTable) X(ChecksumTable) X(UninstallPlugin) X(Do) X(AlterView) X(AlterDatabase) \
  X(AlterServer) X(AlterLogfileGroup) X(AlterInstance) X(CreateTablespace) X(CreateServer) \
  X(Grant) X(Revoke) X(RenameUser) X(AlterUser) X(CreateUser) X(Call) X(AlterRoutine)      \
  X(DropEvent) X(ShowCreateView) X(ShowGrants) X(SetPassword) X(DropUser) X(StartSlave)    \
  X(AlterTablespace) X(DropTablespace) X(DropServer) X(LoadIndexIntoCache)

enum class StatementKind : uint8_t {
#define BRENVIK_KIND_ENUM_(name) k##name,
  BRENVIK_STATEMENT_KINDS(BRENVIK_KIND_ENUM_)
#undef BRENVIK_KIND_ENUM_
};

// The node type's name ("SelectStatement"), for messages and logs.
std::string_view StatementKindName(StatementKind kind);

enum class ExprKind : uint8_t {
  kBinary,
  kUnary,
  kColumnRef,
  kStringLit,
  kNumberLit,
  kNullLit,
  kBoolLit,
  kFunctionCall,
  kIn,
  kInList,
  kBetween,
  kIs,
  kStar,
  kParam,
  kDefault,
};

enum class SelectExprKind : uint8_t { kAliased, kStar };
enum class TableExprKind : uint8_t { kTableName, kJoin, kSubquery };

// The kind tag that node type T carries under the interface whose tags are
// KindT. A node of two interfaces (StarExpr) specialises it for both.
template <typename T, typename KindT>
struct NodeKindOf {
  static constexpr KindT value = T::kKind;
};

// Shared shape of the four interfaces: a kind tag and a checked downcast.
template <typename KindT>
class TaggedNode {
 public:
  TaggedNode(const TaggedNode&) = delete;
  TaggedNode& operator=(const TaggedNode&) = delete;

  KindT kind() const { return kind_; }

  template <typename T>
  bool Is() const {
    return kind_ == NodeKindOf<T, KindT>::value;
  }
  // Returns this node as a T, or nullptr when it is of another type.
  template <typename T>
  const T* As() const {
    return Is<T>() ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit TaggedNode(KindT kind) : kind_(kind) {}
  ~TaggedNode() = default;

 private:
  KindT kind_;
};

class Statement : public TaggedNode<StatementKind> {
 public:
  virtual ~Statement() = default;
  // Appends the statement's SQL text to `out`.
  virtual void Render(std::string& out) const = 0;
  std::string String() const;

 protected:
  explicit Statement(StatementKind kind) : TaggedNode(kind) {}
};

class Expr : public TaggedNode<ExprKind> {
 public:
  virtual ~Expr() = default;
  virtual void Render(std::string& out) const = 0;
  std::string String() const;
  // Height of the subtree below and including this node (a leaf is 1). The
  // parser refuses trees higher than kMaxTreeHeight, so consumers may
  // recurse over a parsed tree.
  uint32_t height() const { return height_; }

 protected:
  explicit Expr(ExprKind kind, uint32_t height = 1) : TaggedNode(kind), height_(height) {}

 private:
  uint32_t height_;
};

class SelectExpr : public TaggedNode<SelectExprKind> {
 public:
  virtual ~SelectExpr() = default;
  virtual void Render(std::string& out) const = 0;
  std::string String() const;

 protected:
  explicit SelectExpr(SelectExprKind kind) : TaggedNode(kind) {}
};

class TableExpr : public TaggedNode<TableExprKind> {
 public:
  virtual ~TableExpr() = default;
  virtual void Render(std::string& out) const = 0;
  std::string String() const;
  uint32_t height() const { return height_; }

 protected:
  explicit TableExpr(TableExprKind kind, uint32_t height = 1) : TaggedNode(kind), height_(height) {}

 private:
  uint32_t height_;
};

// The common members of a statement node class declared with no grammar of
// its own: its kind tag, a default constructor and its rendering.
#define BRENVIK_STATEMENT_NODE_(Class, Kind) \
  static constexpr StatementKind kKind = Kind; \
  Class() : Statement(kKind) {}                \
  void Render(std::string& out) const override;

using StatementPtr = std::unique_ptr<Statement>;
using ExprPtr = std::unique_ptr<Expr>;
using SelectExprPtr = std::unique_ptr<SelectExpr>;
using TableExprPtr = std::unique_ptr<TableExpr>;

// The highest tree the parser builds (expression and FROM nesting counted
// together, across subqueries). Deeper input is a parse error.
inline constexpr uint32_t kMaxTreeHeight = 1000;

}  // namespace brenvik::sql::parser
