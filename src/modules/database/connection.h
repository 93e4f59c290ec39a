// A thin owner of the one SQLite connection and its prepared statements.
// Every failure comes back as AppError::database with SQLite's own message,
// or the access layer's text ("Query returned no rows").
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/writer_queue.h"
#include "shared/app_error.h"

namespace keyloft {

class Connection;

// A prepared statement with numbered parameters (?1, ?2, ...), indexed from 1.
// Columns are indexed from 0. Must not outlive its Connection, to which it
// returns, reset and with its bindings cleared, when it goes.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // Advances to the next row: true for a row, false when done.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Status run();
  // Resets for another run and clears the bindings.
  void reset();

  // Typed column reads; a value of another storage class is an error
  // ("Invalid column type ... at index ...").
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  bool is_null(int column) const;

  sqlite3_stmt* raw() { return stmt_; }

 private:
  friend class Connection;
  using IdleList = std::vector<sqlite3_stmt*>;
  Statement(sqlite3* db, sqlite3_stmt* stmt, IdleList* home) : db_(db), stmt_(stmt), home_(home) {}
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // The connection's idle statements of the same text, or null for one that
  // is finalized when it goes.
  IdleList* home_ = nullptr;
  // A bind failure is reported by the next step()/run().
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  // Opens (creating when missing) read-write, without SQLite's connection
  // mutex, with extended result codes and a 5,000 ms busy time-out. A file
  // database gets its writers' queue beside it (`path` + "-lock", created
  // when missing); one in memory has no other writer to queue with.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Compiling a statement costs far more than running most of them, so each
  // text is compiled once and its statement kept, reset, for the
  // connection's life.
  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements that take no parameters.
  Status execute_batch(const std::string& sql);
  // Runs a statement with no rows, binding nothing.
  Status execute(std::string_view sql);

  // The number of rows the last INSERT/UPDATE/DELETE changed.
  std::int64_t changes() const;
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* raw() { return db_; }

  // Runs `body` between "BEGIN IMMEDIATE" and "COMMIT"; on any failure of the
  // body or of COMMIT it executes "ROLLBACK" while a transaction is still open,
  // so the connection is never left inside one. The whole bracket is one turn
  // of the writers' queue, so writers on other connections of the same file
  // (in this process or another) take turns instead of one keeping the rest
  // out; a turn that does not come within the busy time-out fails as SQLite
  // would ("database is locked").
  Status with_immediate_transaction(const std::function<Status()>& body);

 private:
  Connection(sqlite3* db, std::optional<WriterQueue> writers) : db_(db), writers_(std::move(writers)) {}
  sqlite3* db_;
  std::optional<WriterQueue> writers_;
  // Idle compiled statements by SQL text. The map's nodes never move, so a
  // Statement can keep a pointer to its list.
  std::unordered_map<std::string, Statement::IdleList> idle_;
};

// The SQLite message for the connection's last failure, or for `code`.
AppError sqlite_error(sqlite3* db, int code);
// The access layer's text for a query that returned no row where one was required.
AppError no_rows_error();

}  // namespace keyloft
