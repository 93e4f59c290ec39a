// A thin owner of the one SQLite connection and its prepared statements.
// Every failure comes back as AppError::database with SQLite's own message,
// or the access layer's text ("Query returned no rows").
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/writer_queue.h"
#include "shared/app_error.h"
#include "shared/text_map.h"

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
  // The text in `column` without a copy, for a reader of many rows. It is
  // the statement's own and lasts only until the statement steps, resets or
  // goes; keep what must outlive the row with text().
  Result<std::string_view> text_view(int column) const;
  Result<std::int64_t> integer(int column) const;
  bool is_null(int column) const;

  // The columns of the statement's rows and their names (a column's alias
  // where the query gives one).
  int column_count() const;
  std::string_view column_name(int column) const;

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

// One row change, as SQLite reports it just before making it. Valid only
// during the RowWatcher call that it is handed to.
class RowChange {
 public:
  RowChange(sqlite3* db, int operation, std::int64_t rowid) : db_(db), operation_(operation), rowid_(rowid) {}

  // SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE.
  int operation() const { return operation_; }
  // The row's rowid: the new one of an insert or update, the old one of a delete.
  std::int64_t rowid() const { return rowid_; }
  // The text in `column` (indexed from 0, in the table's order) before the
  // change (update, delete) or after it (insert, update); none for the side
  // an operation does not have, or a value that is not text.
  std::optional<std::string_view> old_text(int column) const;
  std::optional<std::string_view> new_text(int column) const;

 private:
  sqlite3* db_;
  int operation_;
  std::int64_t rowid_;
};

// What a layer above keeps beside the connection about the rows of one rowid
// table (a cache of them): it is told of every row change made through this
// connection and of how each transaction ends. SQLite reports each row that a
// statement inserts, updates or deletes, those of foreign-key actions,
// triggers and REPLACE included; a DELETE without WHERE is then carried out
// row by row. Changes that other connections commit come through none of
// these; data_version() tells of them.
class RowWatcher {
 public:
  virtual ~RowWatcher() = default;
  // A row of the table is about to be inserted, updated or deleted.
  virtual void row_changed(const RowChange& change) = 0;
  // The transaction that holds the changes reported so far is about to
  // commit (a single statement's own transaction included).
  virtual void committed() = 0;
  // The open transaction was rolled back.
  virtual void rolled_back() = 0;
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

  // SQLite's "PRAGMA data_version": a number that changes when another
  // connection, in this process or another, commits a change to the file,
  // and not for this connection's own commits. Inside a transaction it
  // stays as it was when the transaction began.
  Result<std::int64_t> data_version();

  // The connection's one `Watcher` (a RowWatcher that can be made without
  // arguments) of the rows of `table` in the main database, made on first
  // use and told of changes from then on, for the connection's life. A
  // watcher made inside a transaction was not told of the changes made in it
  // before.
  template <class Watcher>
  Watcher& row_watcher(std::string_view table) {
    const std::type_index type(typeid(Watcher));
    for (WatcherSlot& slot : watchers_) {
      if (slot.type == type) return static_cast<Watcher&>(*slot.watcher);
    }
    auto made = std::make_unique<Watcher>();
    Watcher& watcher = *made;
    watchers_.push_back(WatcherSlot{std::string(table), type, std::move(made)});
    if (watchers_.size() == 1) watch_rows();
    return watcher;
  }

 private:
  Connection(sqlite3* db, std::optional<WriterQueue> writers);
  // Has SQLite report row changes from now on, for the first watcher.
  void watch_rows();
  static void on_row_change(void* self, sqlite3* db, int operation, const char* database, const char* table,
                            sqlite3_int64 old_rowid, sqlite3_int64 new_rowid);
  static int on_commit(void* self);
  static void on_rollback(void* self);

  struct WatcherSlot {
    std::string table;
    std::type_index type;
    std::unique_ptr<RowWatcher> watcher;
  };

  sqlite3* db_;
  std::optional<WriterQueue> writers_;
  std::vector<WatcherSlot> watchers_;
  // Idle compiled statements by SQL text. The map's nodes never move, so a
  // Statement can keep a pointer to its list.
  TextMap<Statement::IdleList> idle_;
};

// The SQLite message for the connection's last failure, or for `code`.
AppError sqlite_error(sqlite3* db, int code);
// The access layer's text for a query that returned no row where one was required.
AppError no_rows_error();

}  // namespace keyloft
