#pragma once

// The whole syntax tree: every node type of every statement.
#include "sql/parser/ast_admin.h"
#include "sql/parser/ast_ddl.h"
#include "sql/parser/ast_dml.h"
#include "sql/parser/ast_expr.h"
#include "sql/parser/ast_node.h"
#include "sql/parser/ast_select.h"
