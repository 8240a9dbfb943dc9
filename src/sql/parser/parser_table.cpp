// CREATE TABLE's element list, column definitions and types, table-level
// keys and foreign keys, and the table options after the list. Also used by
// ALTER TABLE.

#include <fmt/format.h>

#include <charconv>

#include <array>
#include <limits>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Reserved keywords that name column types.
bool IsReservedTypeWord(std::string_view w) {
  // The comparison is exact, so w must be in upper case. ParseColumnType asks only about keyword
  // tokens; other type names arrive there as plain words.
  static constexpr std::array<std::string_view, 22> kWords = {
      "BIGINT",     "BINARY",    "BLOB",       "CHAR",    "CHARACTER", "DECIMAL",
      "DOUBLE",     "FLOAT",     "INT",        "INTEGER", "LONGBLOB",  "LONGTEXT",
      "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "SET",     "SMALLINT",  "TINYBLOB",
      "TINYINT",    "TINYTEXT",  "VARBINARY",  "VARCHAR",
  };
  for (std::string_view k : kWords) {
    if (k == w) return true;
  }
  return false;
}

bool AtElementEnd(const Parser& p, TokenType t) {
  (void)p;
  // An error token is not an end: ParseColumnOptions goes on to SkipColumnOption, which fails on
  // it.
  return t == TokenType::kComma || t == TokenType::kRightParen || t == TokenType::kSemicolon ||
         t == TokenType::kEOF;
}

// Clamps instead of casting, as a larger value would turn negative: 9223372036854775808 becomes
// 9223372036854775807.
int64_t Saturated(uint64_t v) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(v > kMax ? kMax : v);
}

// Table options whose value is one word, number or string.
constexpr std::array<std::string_view, 14> kValueOptions = {
    "ENGINE",
    "AUTO_INCREMENT",
    "COMMENT",
    "ROW_FORMAT",
    "KEY_BLOCK_SIZE",
    "AVG_ROW_LENGTH",
    "CHECKSUM",
    "MAX_ROWS",
    "MIN_ROWS",
    "PACK_KEYS",
    "STATS_PERSISTENT",
    "STATS_AUTO_RECALC",
    "STATS_SAMPLE_PAGES",
    "DELAY_KEY_WRITE",
};

}  // namespace

// Expects the current token to be the opening parenthesis and reads through the closing one.
// Columns and table items may be mixed; each kind is collected in its own list in source order. A
// CHECK item is read and matches neither list, so it is dropped.
Status Parser::ParseTableElements(CreateTableStatement& stmt) {
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();  // (
  for (;;) {
    if (AtTableItem()) {
      ASSIGN_OR_RETURN(TableItem item, ParseTableItem());
      if (item.kind == TableItem::Kind::kIndex) stmt.indexes.push_back(std::move(item.index));
      if (item.kind == TableItem::Kind::kForeignKey) {
        stmt.foreign_keys.push_back(std::move(item.foreign_key));
      }
    } else {
      ASSIGN_OR_RETURN(ColumnDef col, ParseColumnDef());
      stmt.columns.push_back(std::move(col));
    }
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in table definition");
    Next();
    break;
  }
  // A list made only of keys and constraints is refused.
  if (stmt.columns.empty()) return Fail("expected at least one column definition");
  return Status::OK();
}

// Reads options up to the end of the statement or the query of CREATE TABLE ... SELECT, whose
// first word is left for the caller. Commas between options are optional. AUTO_INCREMENT is the
// one option stored in stmt; the others are checked for form and dropped.
Status Parser::SkipTableOptions(CreateTableStatement& stmt) {
  for (;;) {
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    bool with_default = CurKw("DEFAULT");
    if (with_default) Next();
    if ((CurKw("CHARACTER") && IsKw(1, "SET")) || CurKw("CHARSET") || CurKw("COLLATE")) {
      Skip(CurKw("CHARACTER") ? 2 : 1);
      SkipEquals();
      ASSIGN_OR_RETURN(std::string ignored, ParseCharsetName());
      continue;
    }
    // DEFAULT is already consumed here, and it may only introduce a character set or collation, so
    // ENGINE after it is an error.
    if (with_default) {
      return FailExpected("expected CHARACTER SET, CHARSET or COLLATE after DEFAULT");
    }
    bool value_option = false;
    for (std::string_view w : kValueOptions) value_option = value_option || CurAny(w);
    if (value_option) {
      // Saved before Next(), so that the message about a bad value names the option.
      std::string option = Got();
      bool auto_increment = CurAny("AUTO_INCREMENT");
      Next();
      SkipEquals();
      if (!CurIs(TokenType::kString) && !CurIs(TokenType::kNumber) && !IsName(0) &&
          !CurKw("DEFAULT")) {
        return FailExpected(fmt::format("expected value of table option {}", option));
      }
      if (auto_increment) {
        uint64_t n = 0;
        std::string_view digits = cur().literal;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // from_chars stops at the first character that is not a digit and reports overflow through
        // ec. So 1.5 fails because end is not the end of the text, a number beyond 64 bits fails
        // through ec, and a quoted '5' fails on the token type.
        if (!CurIs(TokenType::kNumber) || ec != std::errc() ||
            end != digits.data() + digits.size()) {
          return FailExpected("expected a whole number after AUTO_INCREMENT=");
        }
        stmt.auto_increment = n;
      }
      Next();
      continue;
    }
    if (CurIs(TokenType::kSemicolon) || CurIs(TokenType::kEOF) || CurKw("AS") || CurKw("SELECT") ||
        CurKw("WITH")) {
      return Status::OK();
    }
    if (CurIs(TokenType::kError)) return Fail("");
    return Fail(fmt::format("unsupported table option: {}", cur().source.substr(0, 40)));
  }
}

Result<ColumnDef> Parser::ParseColumnDef() {
  ColumnDef col;
  ASSIGN_OR_RETURN(col.name, ParseNamePart("expected column name"));
  ASSIGN_OR_RETURN(col.type, ParseColumnType());
  RETURN_IF_ERROR(ParseColumnOptions(col));
  return col;
}

// Takes an unquoted word or a suitable keyword, plus arguments in parentheses. Whether a plain
// word names a real type is not checked here. A reserved keyword passes only if IsReservedTypeWord
// lists it, so that the keyword of another clause is not read as a type.
Result<ColumnType> Parser::ParseColumnType() {
  const Token& t = cur();
  bool bare_word =
      t.type == TokenType::kIdentifier && !t.back_quoted && !t.literal.starts_with('@');
  bool type_keyword = t.type == TokenType::kKeyword &&
                      (!IsReservedWord(t.literal) || IsReservedTypeWord(t.literal));
  if (!bare_word && !type_keyword) return FailExpected("expected column type");
  ColumnType type;
  type.name = std::string(t.literal);
  Next();
  if (CurIs(TokenType::kLeftParen)) RETURN_IF_ERROR(ParseTypeArguments(type));
  return type;
}

// ENUM and SET take one or more strings. Other types take one or two whole numbers: DECIMAL(10,2)
// stores length 10 and precision 2. Empty parentheses fail in both forms.
Status Parser::ParseTypeArguments(ColumnType& type) {
  Next();  // (
  // Compared without regard to case, because the name is stored as its token spells it.
  if (EqualsIgnoreCase(type.name, "ENUM") || EqualsIgnoreCase(type.name, "SET")) {
    for (;;) {
      ASSIGN_OR_RETURN(std::string member, ParseStringValue("expected string in member list"));
      type.members.push_back(std::move(member));
      if (CurIs(TokenType::kComma)) {
        Next();
        continue;
      }
      if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in member list");
      Next();
      return Status::OK();
    }
  }
  ASSIGN_OR_RETURN(uint64_t length, ParseUnsigned("expected number in type length"));
  type.length = Saturated(length);
  if (CurIs(TokenType::kComma)) {
    Next();
    ASSIGN_OR_RETURN(uint64_t precision, ParseUnsigned("expected number in type precision"));
    type.precision = Saturated(precision);
  }
  if (!CurIs(TokenType::kRightParen)) return FailExpected("expected ) after type length");
  Next();
  return Status::OK();
}

// Options may come in any order. Those with a field in ColumnDef are handled here and the rest go
// to SkipColumnOption, which consumes one option or fails, so each round moves forward.
Status Parser::ParseColumnOptions(ColumnDef& col) {
  // FIRST and AFTER end the options: they position a column in ALTER TABLE.
  for (;;) {
    if (AtElementEnd(*this, cur().type) || CurKw("FIRST") || CurKw("AFTER")) return Status::OK();
    if (CurKw("NOT") && IsKw(1, "NULL")) {
      col.not_null = true;
      Skip(2);
    } else if (CurKw("NULL")) {
      // An explicit NULL is consumed and changes nothing; it does not undo an earlier NOT NULL.
      Next();
    } else if (CurKw("UNIQUE")) {
      col.unique = true;
      Next();
      // KEY has to be consumed together with UNIQUE. Left in place, the next round would read it
      // as the short form of PRIMARY KEY.
      if (CurKw("KEY")) Next();
    } else if (CurKw("PRIMARY")) {
      Next();
      if (!CurKw("KEY")) return FailExpected("expected KEY after PRIMARY");
      Next();
      col.primary_key = true;
    } else if (CurKw("KEY")) {
      col.primary_key = true;
      Next();
    } else if (CurKw("DEFAULT")) {
      Next();
      ASSIGN_OR_RETURN(col.default_value, ParseDefaultValue());
    } else if (CurKw("UNSIGNED")) {
      col.type.is_unsigned = true;
      Next();
    } else if (CurKw("AUTO_INCREMENT")) {
      col.auto_increment = true;
      Next();
    } else if (CurKw("ON") && IsKw(1, "UPDATE")) {
      Skip(2);
      ASSIGN_OR_RETURN(col.on_update, ParseOr());
    } else {
      RETURN_IF_ERROR(SkipColumnOption(col.name));
    }
  }
}

Status Parser::SkipColumnOption(std::string_view column) {
  // Options the tree does not keep; each is read whole, so that no word of
  // a later column can be taken for one of them.
  if (CurKw("COMMENT")) {
    Next();
    ASSIGN_OR_RETURN(std::string ignored, ParseStringValue("expected string after COMMENT"));
    return Status::OK();
  }
  if ((CurKw("CHARACTER") && IsKw(1, "SET")) || CurKw("CHARSET") || CurKw("COLLATE")) {
    Skip(CurKw("CHARACTER") ? 2 : 1);
    ASSIGN_OR_RETURN(std::string ignored, ParseCharsetName());
    return Status::OK();
  }
  if (CurKw("CONSTRAINT") && (IsKw(1, "CHECK") || (IsName(1) && IsKw(2, "CHECK")))) {
    // Skips CONSTRAINT and the name, if there is one, so that CHECK becomes the current token for
    // the branch below.
    Skip(IsKw(1, "CHECK") ? 1 : 2);
  }
  if (CurKw("CHECK")) {
    Next();
    if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( after CHECK");
    RETURN_IF_ERROR(SkipParenthesised());
    // NOT is consumed only if ENFORCED follows, since CHECK (a > 0) NOT NULL goes on with a
    // different option. The next line then takes ENFORCED in both forms.
    if (CurKw("NOT") && IsWord(1, "ENFORCED")) Next();
    if (CurWord("ENFORCED")) Next();
    return Status::OK();
  }
  if (CurKw("REFERENCES")) {
    // An inline reference declares nothing: only table-level FOREIGN KEY
    // clauses make constraints.
    ForeignKeyConstraint ignored;
    Next();
    ASSIGN_OR_RETURN(ignored.referenced_table, ParseJoinedName("expected referenced table name"));
    if (CurIs(TokenType::kLeftParen)) {
      ASSIGN_OR_RETURN(ignored.referenced_columns,
                       ParseParenNameList("expected referenced column name"));
    }
    // Consumes the ON UPDATE and ON DELETE of the reference. Otherwise ParseColumnOptions would
    // read ON UPDATE CASCADE as the column's own ON UPDATE value.
    return ParseForeignKeyOptions(ignored);
  }
  if (CurKw("ZEROFILL") || CurWord("SIGNED") || CurKw("BINARY") || CurWord("ASCII") ||
      CurWord("UNICODE") || CurWord("VISIBLE") || CurWord("INVISIBLE")) {
    Next();
    return Status::OK();
  }
  if (CurWord("COLUMN_FORMAT") || CurWord("STORAGE") || CurWord("SRID")) {
    Next();
    if (!IsName(0) && !CurIs(TokenType::kNumber) && !CurKw("DEFAULT")) {
      return FailExpected("expected value of column option");
    }
    Next();
    return Status::OK();
  }
  if (CurKw("AS") || CurWord("GENERATED")) return UnsupportedForm("generated column");
  if (CurIs(TokenType::kError)) return Fail("");
  return Fail(fmt::format("unexpected {} in the definition of column {}",
                          cur().source.substr(0, 40), column));
}

Result<ExprPtr> Parser::ParseDefaultValue() {
  // Refused before the expression parser sees it, so DEFAULT NOT NULL is an error and not a
  // negated null.
  if (CurKw("NOT")) return FailExpected("expected default value");
  return ParseOr();
}

// Tells a key or constraint from a column by its first token. These are keyword tests, so a column
// with such a name has to be back-quoted.
bool Parser::AtTableItem() const {
  return CurKw("PRIMARY") || CurKw("KEY") || CurKw("INDEX") || CurKw("UNIQUE") ||
         CurKw("CONSTRAINT") || CurKw("FOREIGN") || CurKw("CHECK") || CurKw("FULLTEXT") ||
         CurKw("SPATIAL");
}

// Reads one key or constraint, with an optional CONSTRAINT name in front. The foreign key and
// CHECK branches set kind; the index branches leave it at its default, which ParseTableElements
// and other callers read to choose the field to use.
Result<TableItem> Parser::ParseTableItem() {
  TableItem item;
  std::string symbol;
  if (CurKw("CONSTRAINT")) {
    Next();
    if (IsName(0)) {
      ASSIGN_OR_RETURN(symbol, ParseNamePart("expected constraint name"));
    }
    // Plain INDEX and KEY, FULLTEXT and SPATIAL are not allowed after CONSTRAINT, so they stop
    // here and do not reach the index code below.
    if (!CurKw("PRIMARY") && !CurKw("UNIQUE") && !CurKw("FOREIGN") && !CurKw("CHECK")) {
      return FailExpected("expected PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK after CONSTRAINT");
    }
  }
  IndexDef& index = item.index;
  if (CurKw("FOREIGN")) {
    Next();
    if (!CurKw("KEY")) return FailExpected("expected KEY after FOREIGN");
    Next();
    item.kind = TableItem::Kind::kForeignKey;
    item.foreign_key.name = symbol;
    if (IsName(0)) {
      ASSIGN_OR_RETURN(std::string index_name, ParseNamePart("expected index name"));
      // The constraint name wins over the index name: CONSTRAINT c FOREIGN KEY i (a) is named c,
      // and FOREIGN KEY i (a) is named i.
      if (symbol.empty()) item.foreign_key.name = index_name;
    }
    RETURN_IF_ERROR(ParseForeignKeyBody(item.foreign_key));
    return item;
  }
  if (CurKw("CHECK")) {
    Next();
    if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( after CHECK");
    RETURN_IF_ERROR(SkipParenthesised());
    if (CurKw("NOT") && IsWord(1, "ENFORCED")) Skip(2);
    if (CurWord("ENFORCED")) Next();
    item.kind = TableItem::Kind::kCheck;
    return item;
  }
  if (CurKw("PRIMARY")) {
    Next();
    if (!CurKw("KEY")) return FailExpected("expected KEY after PRIMARY");
    Next();
    index.primary = index.unique = true;
    // The name is fixed, so a symbol given after CONSTRAINT is not used for a primary key.
    index.name = "PRIMARY";
    RETURN_IF_ERROR(ParseIndexBody(index));
    return item;
  }
  index.unique = CurKw("UNIQUE");
  index.full_text = CurKw("FULLTEXT");
  index.spatial = CurKw("SPATIAL");
  // After UNIQUE, FULLTEXT or SPATIAL the word INDEX or KEY is optional. With none of them it is
  // the only sign of an index and must be there.
  bool word_required = !index.unique && !index.full_text && !index.spatial;
  if (!word_required) Next();
  if (CurKw("INDEX") || CurKw("KEY")) {
    Next();
  } else if (word_required) {
    return FailExpected("expected INDEX or KEY");
  }
  if (IsName(0)) {
    ASSIGN_OR_RETURN(index.name, ParseNamePart("expected index name"));
  }
  // CONSTRAINT name UNIQUE (...) names the index after the constraint.
  if (index.name.empty()) index.name = symbol;
  RETURN_IF_ERROR(ParseIndexBody(index));
  return item;
}

// Options are accepted on both sides of the column list, so USING may stand before or after it.
Status Parser::ParseIndexBody(IndexDef& index) {
  RETURN_IF_ERROR(ParseIndexOptions(false));
  if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( before index columns");
  RETURN_IF_ERROR(ParseKeyParts(index.columns, index.key_parts));
  return ParseIndexOptions(false);
}

// Checks the form of index options and keeps none of them. change_options also admits ALGORITHM
// and LOCK; without it those words end the loop and stay for the caller.
Status Parser::ParseIndexOptions(bool change_options) {
  for (;;) {
    if (CurKw("USING")) {
      Next();
      ASSIGN_OR_RETURN(std::string ignored, ParseNamePart("expected index type after USING"));
    } else if (CurKw("COMMENT")) {
      Next();
      ASSIGN_OR_RETURN(std::string ignored, ParseStringValue("expected string after COMMENT"));
    } else if (CurWord("VISIBLE") || CurWord("INVISIBLE")) {
      Next();
    } else if (CurWord("KEY_BLOCK_SIZE") ||
               (change_options && (CurWord("ALGORITHM") || CurKw("LOCK")))) {
      Next();
      SkipEquals();
      if (!IsName(0) && !CurIs(TokenType::kNumber) && !CurKw("DEFAULT")) {
        return FailExpected("expected value of index option");
      }
      Next();
    } else {
      return Status::OK();
    }
  }
}

// Appends to columns and parts together, so entry i of one describes entry i of the other. (a(10)
// DESC, b) adds a and b to columns, and to parts one entry with prefix length 10 and descending
// set, then one left at its defaults.
Status Parser::ParseKeyParts(std::vector<std::string>& columns, std::vector<KeyPart>& parts) {
  NestingGuard guard(*this);
  RETURN_IF_ERROR(guard.status());
  Next();  // (
  for (;;) {
    // A parenthesis where a column name should stand starts an expression; after the name it holds
    // a prefix length instead.
    if (CurIs(TokenType::kLeftParen)) return UnsupportedForm("index on an expression");
    ASSIGN_OR_RETURN(std::string name, ParseNamePart("expected column name in index"));
    KeyPart part;
    if (CurIs(TokenType::kLeftParen)) {
      Next();
      ASSIGN_OR_RETURN(uint64_t length, ParseUnsigned("expected prefix length"));
      if (length == 0) return Fail("expected prefix length");
      part.prefix_length = Saturated(length);
      if (!CurIs(TokenType::kRightParen)) return FailExpected("expected ) after prefix length");
      Next();
    }
    if (CurWord("ASC")) {
      Next();
    } else if (CurKw("DESC")) {
      part.descending = true;
      Next();
    }
    columns.push_back(std::move(name));
    parts.push_back(part);
    if (CurIs(TokenType::kComma)) {
      Next();
      continue;
    }
    if (!CurIs(TokenType::kRightParen)) return FailExpected("expected , or ) in index column list");
    Next();
    return Status::OK();
  }
}

// Both column lists are required here, unlike the inline REFERENCES of a column, where the
// referenced list may be missing.
Status Parser::ParseForeignKeyBody(ForeignKeyConstraint& fk) {
  ASSIGN_OR_RETURN(fk.columns, ParseParenNameList("expected column name in foreign key"));
  if (!CurKw("REFERENCES")) return FailExpected("expected REFERENCES");
  Next();
  ASSIGN_OR_RETURN(fk.referenced_table, ParseJoinedName("expected referenced table name"));
  ASSIGN_OR_RETURN(fk.referenced_columns, ParseParenNameList("expected referenced column name"));
  return ParseForeignKeyOptions(fk);
}

// Reads MATCH, ON DELETE and ON UPDATE in any order; a repeated clause replaces the earlier one.
// An ON followed by another word ends the options unread.
Status Parser::ParseForeignKeyOptions(ForeignKeyConstraint& fk) {
  for (;;) {
    if (CurWord("MATCH")) {
      Next();
      if (CurWord("FULL")) {
        fk.match_type = ForeignKeyMatch::kFull;
      } else if (CurWord("PARTIAL")) {
        fk.match_type = ForeignKeyMatch::kPartial;
      } else if (CurWord("SIMPLE")) {
        fk.match_type = ForeignKeyMatch::kSimple;
      } else {
        return FailExpected("expected FULL, PARTIAL or SIMPLE after MATCH");
      }
      Next();
    } else if (CurKw("ON") && (IsKw(1, "DELETE") || IsKw(1, "UPDATE"))) {
      // Remembered before Skip(2), since the word that tells the two clauses apart is gone
      // afterwards.
      bool on_delete = IsKw(1, "DELETE");
      Skip(2);
      ASSIGN_OR_RETURN(ForeignKeyAction action, ParseForeignKeyAction());
      (on_delete ? fk.on_delete : fk.on_update) = action;
    } else {
      return Status::OK();
    }
  }
}

// Each branch sets action and the number of words it spans, or returns an error, so action is
// never read unset. Words are skipped after a full match, so SET followed by something else fails
// with SET still current.
Result<ForeignKeyAction> Parser::ParseForeignKeyAction() {
  ForeignKeyAction action;
  int words = 1;
  if (CurWord("RESTRICT")) {
    action = ForeignKeyAction::kRestrict;
  } else if (CurKw("CASCADE")) {
    action = ForeignKeyAction::kCascade;
  } else if (CurKw("SET") && IsKw(1, "NULL")) {
    action = ForeignKeyAction::kSetNull;
    words = 2;
  } else if (CurKw("SET") && IsKw(1, "DEFAULT")) {
    action = ForeignKeyAction::kSetDefault;
    words = 2;
  } else if (CurWord("NO") && IsWord(1, "ACTION")) {
    action = ForeignKeyAction::kNoAction;
    words = 2;
  } else {
    return FailExpected("expected RESTRICT, CASCADE, SET NULL, NO ACTION or SET DEFAULT");
  }
  Skip(words);
  return action;
}

}  // namespace brenvik::sql::parser
