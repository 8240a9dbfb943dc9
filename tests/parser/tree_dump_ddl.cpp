/*
 * Turns the statement nodes for schema, routine, administrative and account statements into
 * parenthesised text, so that a parsed tree can be compared as a string. Control enters at
 * DumpOther, which hands the statement to four dumpers in turn and takes the first text that is
 * not empty. Each dumper probes the node with As<T>() and prints the fields of the first type that
 * matches, so an empty string means "not one of mine". The helpers quote strings, join lists and
 * mark absent parts with a bare -. No state is kept between calls, and field order is part of the
 * output format.
 */
#include <fmt/format.h>

#include "parser/tree_dump.h"

namespace brenvik::sql::parser::testing {
namespace {

// The text goes between the quotes as it stands, with no escaping. The quotes keep an empty string
// visible as "", which differs from the bare - printed for an absent part.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// Keeps the order and any duplicates of the input: a and b give ["a","b"], and an empty vector
// gives [].
std::string Names(const std::vector<std::string>& names) {
  std::string out = "[";
  // The comma goes in front of every name but the first, so there is none to strip at the end.
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + Q(names[i]);
  return out + "]";
}

// Works for whatever can be walked with a range for, given a callable that turns one item into
// text. Items are parted by a space, where Names uses a comma: two items dumped as 1 and 3 give [1
// 3], and an empty list gives []. Dumpers such as DumpColumn can be passed by name.
template <typename List, typename Fn>
std::string Each(const List& list, Fn fn) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += " ";
    first = false;
    out += fn(item);
  }
  return out + "]";
}

// A null pointer is a legal "not given" here and prints as -, so callers need no check of their
// own.
std::string Opt(const ExprPtr& e) { return e ? Dump(*e) : "-"; }

// fmt prints a bool as true or false. A type named INT with both numbers 0, not unsigned and
// without members comes out as ("INT" 0 0 false []).
std::string DumpType(const ColumnType& t) {
  return fmt::format("({} {} {} {} {})", Q(t.name), t.length, t.precision, t.is_unsigned,
                     Names(t.members));
}

// The flags carry labels because a row of bare true and false values would be hard to tell apart
// when a comparison fails.
std::string DumpColumn(const ColumnDef& c) {
  return fmt::format("(col {} {} nn={} def={} ai={} pk={} uq={})", Q(c.name), DumpType(c.type),
                     c.not_null, Opt(c.default_value), c.auto_increment, c.primary_key, c.unique);
}

// Serves the indexes of CREATE TABLE, ALTER TABLE and CREATE INDEX alike, so a change of layout
// here changes the text of all three.
std::string DumpIndex(const IndexDef& i) {
  // A part prints just its prefix length and its direction. The column names are in the list
  // printed before it.
  std::string parts = Each(i.key_parts, [](const KeyPart& k) {
    return fmt::format("({} {})", k.prefix_length, k.descending);
  });
  return fmt::format("(index {} uq={} pk={} ft={} sp={} {} {})", Q(i.name), i.unique, i.primary,
                     i.full_text, i.spatial, Names(i.columns), parts);
}

std::string DumpForeignKey(const ForeignKeyConstraint& f) {
  // Enum values are cast to int before they are formatted, so the text holds their numbers.
  // Renumbering one of these enums changes the dump even though the tree means the same.
  return fmt::format("(fk {} {} {} {} {} {} {})", Q(f.name), Names(f.columns),
                     Q(f.referenced_table), Names(f.referenced_columns),
                     static_cast<int>(f.on_delete), static_cast<int>(f.on_update),
                     static_cast<int>(f.match_type));
}

// One layout serves every kind of action: fields that an action does not use still take their
// place, as - for a missing column, index, key or expression and as "" for an empty string. The
// first ten values are told apart by position alone, so a new field put among them shifts all that
// follow.
std::string DumpAction(const AlterTableAction& a) {
  return fmt::format("(action {} {} {} {} {} {} {} {} {} {} first={} after={} def={})",
                     static_cast<int>(a.action_type), a.column ? DumpColumn(*a.column) : "-",
                     Q(a.column_name), Q(a.old_column_name), a.index ? DumpIndex(*a.index) : "-",
                     Q(a.index_name), Q(a.new_table_name), Q(a.new_column_name),
                     a.foreign_key ? DumpForeignKey(*a.foreign_key) : "-", Q(a.foreign_key_name),
                     a.first, Q(a.after_column), Opt(a.default_value));
}

// The mode of a parameter is printed as its enum number, between the name and the type text.
// Procedures and functions share this form.
std::string DumpParams(const std::vector<StoredProcParam>& params) {
  return Each(params, [](const StoredProcParam& p) {
    return fmt::format("({} {} {})", Q(p.name), static_cast<int>(p.type), Q(p.data_type));
  });
}

// Shared by the two key cache statements, CACHE INDEX and LOAD INDEX INTO CACHE.
std::string DumpEntries(const std::vector<TableIndex>& entries) {
  return Each(entries, [](const TableIndex& t) {
    return fmt::format("({} {})", Q(t.table_name), Q(t.index_name));
  });
}

// Shared by CREATE, ALTER and DROP USER, so the password place is there even for a statement that
// gives none, and then prints as "".
std::string DumpUsers(const std::vector<UserSpec>& users) {
  return Each(users, [](const UserSpec& u) {
    return fmt::format("({} {} {})", Q(u.user), Q(u.host), Q(u.password));
  });
}

// Grants and revokes use this shorter form, which has a user and a host but no password.
std::string DumpGrantees(const std::vector<GrantUser>& users) {
  return Each(users,
              [](const GrantUser& u) { return fmt::format("({} {})", Q(u.user), Q(u.host)); });
}

// Privileges print as enum numbers in the order the tree holds them, with no sorting or merging,
// so the same set in another order gives another text.
std::string DumpPrivileges(const std::vector<PrivilegeType>& privs) {
  return Each(privs, [](PrivilegeType p) { return std::to_string(static_cast<int>(p)); });
}

// The counterpart of Opt for a nested SELECT: the whole subtree is dumped in place, or - when
// there is none.
std::string OptSelect(const std::unique_ptr<SelectStatement>& s) {
  return s ? DumpSelectStatement(*s) : "-";
}

// Covers databases, tables, indexes and views. The "" at the end tells DumpOther to go on to the
// next dumper, so every branch must return some text.
std::string DumpDefinition(const Statement& s) {
  if (auto* n = s.As<CreateDatabaseStatement>())
    return fmt::format("(create-db {} {})", Q(n->name), n->if_not_exists);
  if (auto* n = s.As<CreateTableStatement>()) {
    // The table itself may be absent and then prints as -. Columns, indexes and foreign keys are
    // three separate lists, so their order relative to each other in the statement does not show.
    return fmt::format("(create-table {} {} {} {} {})", n->table ? Dump(*n->table) : "-",
                       n->if_not_exists, Each(n->columns, DumpColumn), Each(n->indexes, DumpIndex),
                       Each(n->foreign_keys, DumpForeignKey));
  }
  if (auto* n = s.As<CreateIndexStatement>()) {
    // The statement keeps the index fields loose, so they are gathered into a temporary IndexDef
    // to reuse DumpIndex. The values are matched by position, so this line depends on the order of
    // the members of IndexDef. The constant false fills the primary flag, which the statement has
    // no field for.
    IndexDef i{n->index_name, n->unique, n->columns, n->key_parts, false, n->full_text, n->spatial};
    return fmt::format("(create-index {} {})", Q(n->table_name), DumpIndex(i));
  }
  if (auto* n = s.As<CreateViewStatement>()) {
    // The query appears twice, as a dumped tree and as its text, so a difference in either one
    // shows up.
    return fmt::format("(create-view {} {} {} {} {} {})", n->or_replace, Q(n->view_name),
                       Names(n->columns), OptSelect(n->select_stmt), Q(n->select_text),
                       n->with_check_option);
  }
  if (auto* n = s.As<AlterViewStatement>()) {
    return fmt::format("(alter-view {} {} {} {} {} {} {} {})", Q(n->view_name), Names(n->columns),
                       OptSelect(n->select_stmt), Q(n->select_text), Q(n->algorithm), Q(n->definer),
                       Q(n->sql_security), n->with_check_option);
  }
  if (auto* n = s.As<DropDatabaseStatement>())
    return fmt::format("(drop-db {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<DropTableStatement>()) {
    return fmt::format("(drop-table {} {} {})", Names(n->table_names), n->if_exists, n->temporary);
  }
  if (auto* n = s.As<DropViewStatementAST>())
    return fmt::format("(drop-view {} {})", Names(n->view_names), n->if_exists);
  if (auto* n = s.As<DropIndexStatement>())
    return fmt::format("(drop-index {} {})", Q(n->index_name), Q(n->table_name));
  if (auto* n = s.As<AlterTableStatement>()) {
    // Actions keep their order in the statement, since one ALTER TABLE can hold several.
    return fmt::format("(alter-table {} {})", Q(n->table_name), Each(n->actions, DumpAction));
  }
  return "";
}

// Covers procedures, functions, triggers, events and CALL, and returns "" for the rest. Bodies are
// printed as quoted text and not as trees.
std::string DumpRoutine(const Statement& s) {
  if (auto* n = s.As<CreateProcedureStatement>()) {
    return fmt::format("(create-proc {} {} {} {} {} {} {} {})", Q(n->name), DumpParams(n->params),
                       Q(n->body), n->deterministic, Q(n->sql_data_access), Q(n->comment),
                       n->or_replace, n->if_not_exists);
  }
  if (auto* n = s.As<CreateFunctionStatement>()) {
    // Differs from the procedure form by the return type, which stands between the parameters and
    // the body.
    return fmt::format("(create-func {} {} {} {} {} {} {} {} {})", Q(n->name),
                       DumpParams(n->params), Q(n->return_type), Q(n->body), n->deterministic,
                       Q(n->sql_data_access), Q(n->comment), n->or_replace, n->if_not_exists);
  }
  if (auto* n = s.As<DropProcedureStatement>())
    return fmt::format("(drop-proc {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<DropFunctionStatement>())
    return fmt::format("(drop-func {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<CreateTriggerStatement>()) {
    // Timing and event are enum numbers, printed side by side, so swapping them would still give
    // well-formed text with another meaning.
    return fmt::format("(create-trigger {} {} {} {} {} {})", Q(n->name), Q(n->table_name),
                       static_cast<int>(n->timing), static_cast<int>(n->event), Q(n->body),
                       n->or_replace);
  }
  if (auto* n = s.As<DropTriggerStatement>())
    return fmt::format("(drop-trigger {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<CreateEventStatement>()) {
    return fmt::format("(create-event {} {} {} {} {} {} {} {})", Q(n->name), Q(n->schedule),
                       Q(n->do_body), n->if_not_exists, n->or_replace, Q(n->comment), Q(n->status),
                       Q(n->on_completion));
  }
  if (auto* n = s.As<AlterEventStatement>()) {
    // Has no flags, and the place before the last is the new name, which CREATE EVENT does not
    // have.
    return fmt::format("(alter-event {} {} {} {} {} {} {})", Q(n->name), Q(n->schedule),
                       Q(n->do_body), Q(n->comment), Q(n->status), Q(n->rename_to),
                       Q(n->on_completion));
  }
  if (auto* n = s.As<DropEventStatement>())
    return fmt::format("(drop-event {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<AlterProcedureStatement>()) {
    return fmt::format("(alter-proc {} {} {} {})", Q(n->name), Q(n->comment), Q(n->sql_data_access),
                       Q(n->sql_security));
  }
  if (auto* n = s.As<AlterFunctionStatement>()) {
    return fmt::format("(alter-func {} {} {} {})", Q(n->name), Q(n->comment), Q(n->sql_data_access),
                       Q(n->sql_security));
  }
  if (auto* n = s.As<CallStatement>()) {
    // Each argument is dereferenced without a check, so the list must hold no null pointers.
    // Optional expressions go through Opt instead.
    return fmt::format("(call {} {})", Q(n->proc_name),
                       Each(n->args, [](const ExprPtr& e) { return Dump(*e); }));
  }
  return "";
}

// Covers table maintenance, locking, loading, the key caches, server control and replication, and
// returns "" for the rest.
std::string DumpAdmin(const Statement& s) {
  if (auto* n = s.As<TruncateTableStatement>())
    return fmt::format("(truncate {})", Q(n->table_name));
  if (auto* n = s.As<RenameTableStatement>()) {
    // Prints both the single pair of names and the full list of renames, so the two ways the node
    // holds the names are both compared.
    return fmt::format("(rename {} {} {})", Q(n->old_name), Q(n->new_name),
                       Each(n->renames, [](const TableRename& r) {
                         return fmt::format("({} {})", Q(r.old_name), Q(r.new_name));
                       }));
  }
  if (auto* n = s.As<AnalyzeTableStatement>()) return "(analyze " + Names(n->table_names) + ")";
  if (auto* n = s.As<OptimizeTableStatement>()) return "(optimize " + Names(n->table_names) + ")";
  if (auto* n = s.As<RepairTableStatement>()) return "(repair " + Names(n->table_names) + ")";
  if (auto* n = s.As<ChecksumTableStatement>()) {
    return fmt::format("(checksum {} {} {})", Names(n->table_names), n->quick, n->extended);
  }
  if (auto* n = s.As<CheckTableStatement>()) {
    return fmt::format("(check {} {} {} {} {} {})", Names(n->table_names), n->quick, n->fast,
                       n->medium, n->extended, n->changed);
  }
  if (auto* n = s.As<LockTablesStatement>()) {
    return "(lock " +
           Each(n->table_locks,
                [](const TableLock& l) {
                  return fmt::format("({} {})", Q(l.table_name), Q(l.lock_type));
                }) +
           ")";
  }
  if (auto* n = s.As<LoadDataStatement>()) {
    // Separators are printed raw, so one that holds a newline puts a real line break into the
    // dump. The value of a SET clause is dereferenced and must not be null.
    return fmt::format("(load-data {} {} {} {} {} {} {} {} {} {} {} {} {})", Q(n->table_name),
                       Q(n->file_name), Q(n->character_set_name), Q(n->columns_terminated_by),
                       Q(n->columns_enclosed_by), Q(n->columns_escaped_by), Q(n->lines_starting_by),
                       Q(n->lines_terminated_by), n->ignore_lines, n->local, n->replace,
                       Names(n->column_names), Each(n->set_clauses, [](const SetClause& c) {
                         return fmt::format("({} {})", Q(c.column), Dump(*c.value));
                       }));
  }
  if (auto* n = s.As<HandlerStatement>()) {
    // Three cases stay apart: no limit prints as -, a limit without an offset starts with "(-",
    // and a full one holds both expressions.
    std::string limit =
        n->limit ? fmt::format("({} {})", Opt(n->limit->offset), Opt(n->limit->count)) : "-";
    return fmt::format("(handler {} {} {} {} {})", Q(n->table_name), Q(n->operation),
                       Q(n->index_name), Opt(n->where), limit);
  }
  if (auto* n = s.As<CacheIndexStatement>()) {
    return fmt::format("(cache-index {} {})", DumpEntries(n->table_indexes), Q(n->key_cache_name));
  }
  if (auto* n = s.As<LoadIndexIntoCacheStatement>()) {
    return fmt::format("(load-index {} {})", DumpEntries(n->table_indexes),
                       Names(n->partition_names));
  }
  if (auto* n = s.As<KillStatement>())
    return fmt::format("(kill {} {})", n->connection_id, n->query);
  if (auto* n = s.As<FlushStatement>()) {
    // The flags print as bare true or false, so only their position tells which is which. Keep
    // this order when adding one.
    return fmt::format("(flush {} {} {} {} {} {} {} {})", n->tables, n->privileges, n->logs,
                       n->status, n->hosts, Names(n->table_names), n->with_read_lock, n->global);
  }
  if (auto* n = s.As<ResetStatement>()) {
    return fmt::format("(reset {} {} {} {})", n->master, n->slave, n->query_cache, n->all);
  }
  if (auto* n = s.As<PurgeBinaryLogsStatement>())
    return fmt::format("(purge {} {})", Q(n->to_log), Q(n->before));
  if (auto* n = s.As<BinlogStatement>()) return fmt::format("(binlog {})", Q(n->log));
  if (auto* n = s.As<ChangeMasterStatement>()) {
    return fmt::format("(change-master {} {} {} {} {} {})", Q(n->host), n->port, Q(n->user),
                       Q(n->password), Q(n->master_log_file), n->master_log_pos);
  }
  if (auto* n = s.As<StopSlaveStatement>())
    return fmt::format("(stop-slave {} {})", n->io_thread, n->sql_thread);
  if (auto* n = s.As<StartSlaveStatement>()) {
    return fmt::format("(start-slave {} {} {})", n->io_thread, n->sql_thread, Q(n->until));
  }
  return "";
}

// The last dumper in the chain, reached when the three before it have returned "". It covers
// plugins, SHOW, tablespaces, servers, accounts and privileges.
std::string DumpAdminMore(const Statement& s) {
  // As with CALL, the expressions are dereferenced and must not be null.
  if (auto* n = s.As<DoStatement>())
    return "(do " + Each(n->exprs, [](const ExprPtr& e) { return Dump(*e); }) + ")";
  if (auto* n = s.As<HelpStatement>()) return fmt::format("(help {})", Q(n->topic));
  if (auto* n = s.As<InstallPluginStatement>())
    return fmt::format("(install {} {})", Q(n->plugin_name), Q(n->soname));
  if (auto* n = s.As<UninstallPluginStatement>())
    return fmt::format("(uninstall {})", Q(n->plugin_name));
  if (auto* n = s.As<ShowStatement>()) {
    return fmt::format("(show {} {} {} {} {})", Q(n->type), n->full, Q(n->like), Opt(n->where),
                       Q(n->target));
  }
  if (auto* n = s.As<ShowCreateViewStatement>())
    return fmt::format("(show-create-view {})", Q(n->view_name));
  if (auto* n = s.As<ShowGrantsStatement>())
    return fmt::format("(show-grants {} {})", Q(n->user), Q(n->host));
  if (auto* n = s.As<CreateTablespaceStatement>()) {
    return fmt::format("(create-ts {} {} {})", Q(n->name), Q(n->data_file), Q(n->engine));
  }
  if (auto* n = s.As<AlterTablespaceStatement>()) {
    return fmt::format("(alter-ts {} {} {})", Q(n->name), Q(n->data_file), Q(n->engine));
  }
  if (auto* n = s.As<DropTablespaceStatement>())
    return fmt::format("(drop-ts {} {})", Q(n->name), Q(n->engine));
  if (auto* n = s.As<CreateServerStatement>()) {
    return fmt::format("(create-server {} {} {} {} {} {})", Q(n->name), Q(n->host), n->port,
                       Q(n->wrapper), Q(n->user), Q(n->password));
  }
  if (auto* n = s.As<AlterServerStatement>()) {
    // The fields are those of CREATE SERVER in the same order, so the tag alone tells the two
    // statements apart.
    return fmt::format("(alter-server {} {} {} {} {} {})", Q(n->name), Q(n->host), n->port,
                       Q(n->wrapper), Q(n->user), Q(n->password));
  }
  if (auto* n = s.As<DropServerStatement>())
    return fmt::format("(drop-server {} {})", Q(n->name), n->if_exists);
  if (auto* n = s.As<AlterDatabaseStatement>()) {
    return fmt::format("(alter-db {} {} {} {})", Q(n->name), Q(n->charset), Q(n->collation),
                       n->read_only);
  }
  if (auto* n = s.As<AlterInstanceStatement>())
    return fmt::format("(alter-instance {})", Q(n->action));
  if (auto* n = s.As<AlterLogfileGroupStatement>()) {
    return fmt::format("(alter-logfile {} {})", Q(n->name), Q(n->engine));
  }
  if (auto* n = s.As<CreateUserStatement>())
    return fmt::format("(create-user {} {})", DumpUsers(n->users), n->if_not_exists);
  if (auto* n = s.As<AlterUserStatement>())
    return fmt::format("(alter-user {} {})", DumpUsers(n->users), n->if_exists);
  if (auto* n = s.As<DropUserStatement>())
    return fmt::format("(drop-user {} {})", DumpUsers(n->users), n->if_exists);
  if (auto* n = s.As<SetPasswordStatement>()) {
    return fmt::format("(set-password {} {} {})", Q(n->user), Q(n->host), Q(n->password));
  }
  if (auto* n = s.As<RenameUserStatement>()) {
    return fmt::format("(rename-user {} {} {} {})", Q(n->old_user), Q(n->old_host), Q(n->new_user),
                       Q(n->new_host));
  }
  if (auto* n = s.As<GrantStatement>()) {
    // REVOKE below prints the same fields except the last one, as it has no grant option.
    return fmt::format("(grant {} {} {} {} {} {})", DumpPrivileges(n->privileges),
                       static_cast<int>(n->object_type), Q(n->database_name), Q(n->table_name),
                       DumpGrantees(n->users), n->with_grant_option);
  }
  if (auto* n = s.As<RevokeStatement>()) {
    return fmt::format("(revoke {} {} {} {} {})", DumpPrivileges(n->privileges),
                       static_cast<int>(n->object_type), Q(n->database_name), Q(n->table_name),
                       DumpGrantees(n->users));
  }
  return "";
}

}  // namespace

// Gives a text for every statement, since a kind that no dumper knows still gets its name printed.
std::string DumpOther(const Statement& s) {
  // The braced list deduces one function pointer type, so a dumper added here must have the same
  // signature as the others.
  for (auto* dump : {DumpDefinition, DumpRoutine, DumpAdmin, DumpAdminMore}) {
    std::string out = dump(s);
    if (!out.empty()) return out;
  }
  // Only the name of the kind is printed here, so two statements of such a kind give the same text
  // whatever their fields hold. A new statement type needs its own branch above before its fields
  // are compared.
  return std::string("(") + std::string(StatementKindName(s.kind())) + ")";
}

}  // namespace brenvik::sql::parser::testing
