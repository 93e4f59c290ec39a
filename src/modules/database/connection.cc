/*
 * Wraps one SQLite connection, its prepared statements and its row-change hooks, turning SQLite
 * result codes into AppError values. A Statement borrowed from Connection::prepare is bound,
 * stepped and read, and its destructor hands the compiled handle back to the connection's idle
 * list for the next caller with the same text. Hooks registered with the connection's own address
 * pass row changes, commits and rollbacks on to the watchers. Write brackets first take a turn in
 * a queue shared through a lock file, then SQLite's own write lock. Statements must go before the
 * connection they came from.
 */
#include "modules/database/connection.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace keyloft {

// The comparison needs `code` to be an extended code, which open() arranges by turning extended
// result codes on. A null `db` goes straight to the generic text, as for a queue time-out, where
// SQLite itself saw no failure.
AppError sqlite_error(sqlite3* db, int code) {
  // sqlite3_errmsg describes the most recent failure of this connection,
  // which is the one just seen; fall back to the code's generic text.
  if (db != nullptr && sqlite3_extended_errcode(db) == code) return AppError::database(sqlite3_errmsg(db));
  return AppError::database(sqlite3_errstr(code));
}

AppError no_rows_error() {
  return AppError::database("Query returned no rows");
}

namespace {

// Statements kept per SQL text beyond the one in use: enough for a text used
// by a few nested readers at once.
constexpr std::size_t kIdleStatementsPerText = 4;
// Texts kept at most; statements of further texts are finalized when they go.
constexpr std::size_t kCachedTexts = 256;
// How long a write waits for SQLite's lock, and for its turn among the writers.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// SQLite's names for a database that lives in memory only.
bool is_in_memory(const std::string& path) {
  return path.empty() || path == ":memory:";
}

}  // namespace

// Emptying the source's stmt_ makes its later release() return at once, so the handle enters the
// idle list or is finalized only once.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      home_(std::exchange(other.home_, nullptr)),
      bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would release the handle and then take back the nulls that
  // release() left.
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    home_ = std::exchange(other.home_, nullptr);
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  // Resetting ends the statement's read of the database just as finalizing
  // would, and clearing drops the copies of the bound texts.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // With a limit of 4, five statements of one text open together leave four handles parked as they
  // go, and the fifth is finalized.
  if (home_ != nullptr && home_->size() < kIdleStatementsPerText) {
    home_->push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  home_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the caller's text may go before
  // the statement runs.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first failure is kept, so a later bind that succeeds cannot hide it and a chain of binds
  // needs no checks in between.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Result<bool> Statement::step() {
  // A failed bind stops the statement from running at all, and every further step() gives the same
  // error until reset() clears it.
  if (bind_error_ != SQLITE_OK) return sqlite_error(db_, bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, because its message is read from the connection's
  // last-error state, which further SQLite calls may change.
  AppError error = sqlite_error(db_, rc);
  sqlite3_reset(stmt_);
  return error;
}

Status Statement::run() {
  // Rows that do come are stepped over and dropped; reaching the end is what completes the
  // statement.
  while (true) {
    KL_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

AppError column_type_error(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return AppError::database(std::string("Invalid column type ") + storage_class_name(type) +
                            " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

}  // namespace

Result<std::string> Statement::text(int column) const {
  KL_ASSIGN_OR_RETURN(const std::string_view view, text_view(column));
  return std::string(view);
}

Result<std::string_view> Statement::text_view(int column) const {
  // The type is read before any conversion: sqlite3_column_text would turn an integer into text,
  // and this check makes that an error instead. A NULL fails here too, so nullable columns go
  // through optional_text().
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return column_type_error(stmt_, column, type);
  // The text first, then its length: the order in which SQLite keeps both
  // for the same conversion.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  KL_ASSIGN_OR_RETURN(std::string value, text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return column_type_error(stmt_, column, type);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string_view Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  // c_str() ends at the first NUL, so without this check a path of "a", NUL, "b" would open the
  // file "a".
  if (path.find('\0') != std::string::npos) return AppError::database("path contains a NUL character");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // It is null when SQLite could not allocate one, and closing null does nothing.
    AppError error = db ? AppError::database(sqlite3_errmsg(db)) : AppError::database(sqlite3_errstr(rc));
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  std::optional<WriterQueue> writers;
  if (!is_in_memory(path)) {
    Result<WriterQueue> queue = WriterQueue::open(path + "-lock");
    if (!queue.ok()) {
      sqlite3_close(db);
      return AppError::database(queue.error().payload());
    }
    writers.emplace(std::move(queue).value());
  }
  return std::unique_ptr<Connection>(new Connection(db, std::move(writers)));
}

Connection::Connection(sqlite3* db, std::optional<WriterQueue> writers)
    : db_(db), writers_(std::move(writers)) {
  // SQLite keeps this raw pointer, so the object must stay at one address; it is made on the heap
  // and cannot be copied.
  sqlite3_commit_hook(db_, &Connection::on_commit, this);
  sqlite3_rollback_hook(db_, &Connection::on_rollback, this);
}

void Connection::watch_rows() {
  // Set only once someone watches: with it, SQLite hands over the rows of
  // every change and deletes a whole table row by row.
  sqlite3_preupdate_hook(db_, &Connection::on_row_change, this);
}

void Connection::on_row_change(void* self, sqlite3* db, int operation, const char* database,
                               const char* table, sqlite3_int64 old_rowid, sqlite3_int64 new_rowid) {
  auto& connection = *static_cast<Connection*>(self);
  // A table of the same name in the temp or an attached database is not the one being watched.
  if (std::strcmp(database, "main") != 0) return;
  // An update that moves a row from rowid 7 to 9 reports 9, while deleting row 7 reports 7, as a
  // delete has no new rowid.
  const RowChange change(db, operation, operation == SQLITE_DELETE ? old_rowid : new_rowid);
  for (WatcherSlot& slot : connection.watchers_) {
    if (slot.table == table) slot.watcher->row_changed(change);
  }
}

namespace {

std::optional<std::string_view> text_of(sqlite3_value* value) {
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

std::optional<std::string_view> RowChange::old_text(int column) const {
  // SQLite has no old row to offer for an insert, and its old-value call may not be used then. A
  // column out of range ends in the error branch below and also gives none.
  if (operation_ == SQLITE_INSERT) return std::nullopt;
  sqlite3_value* value = nullptr;
  if (sqlite3_preupdate_old(db_, column, &value) != SQLITE_OK) return std::nullopt;
  return text_of(value);
}

std::optional<std::string_view> RowChange::new_text(int column) const {
  if (operation_ == SQLITE_DELETE) return std::nullopt;
  sqlite3_value* value = nullptr;
  if (sqlite3_preupdate_new(db_, column, &value) != SQLITE_OK) return std::nullopt;
  return text_of(value);
}

// Runs inside SQLite's commit, so a watcher must not use this connection here. The commit can
// still fail afterwards, so rolled_back() may follow committed() for the same changes.
int Connection::on_commit(void* self) {
  for (WatcherSlot& slot : static_cast<Connection*>(self)->watchers_) slot.watcher->committed();
  // Zero lets the commit go ahead.
  return 0;
}

void Connection::on_rollback(void* self) {
  for (WatcherSlot& slot : static_cast<Connection*>(self)->watchers_) slot.watcher->rolled_back();
}

Connection::~Connection() {
  // The hooks come off first, since closing rolls back a transaction still open and would
  // otherwise call the watchers during destruction.
  sqlite3_preupdate_hook(db_, nullptr, nullptr);
  sqlite3_commit_hook(db_, nullptr, nullptr);
  sqlite3_rollback_hook(db_, nullptr, nullptr);
  // Idle handles must be finalized before the close, as sqlite3_close_v2 keeps the connection
  // alive while any statement remains.
  for (auto& [sql, statements] : idle_) {
    for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db_);
}

// Taking a handle off the list gives it a single user, so a nested reader of the same text finds
// the list empty and compiles another. Only the first statement in `sql` is compiled; several need
// execute_batch().
Result<Statement> Connection::prepare(std::string_view sql) {
  auto found = idle_.find(sql);
  if (found != idle_.end() && !found->second.empty()) {
    sqlite3_stmt* stmt = found->second.back();
    found->second.pop_back();
    return Statement(db_, stmt, &found->second);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return sqlite_error(db_, rc);
  }
  // A known text keeps its list even when that is empty. Once 256 texts are known, a new one gets
  // no list and is compiled at each call.
  Statement::IdleList* home = nullptr;
  if (found != idle_.end()) {
    home = &found->second;
  } else if (idle_.size() < kCachedTexts) {
    home = &idle_[std::string(sql)];
  }
  return Statement(db_, stmt, home);
}

// Stops at the first statement that fails; earlier ones keep their effect unless the batch opened
// a transaction itself. The message belongs to the caller, hence sqlite3_free.
Status Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    AppError error = AppError::database(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return error;
  }
  return {};
}

Status Connection::execute(std::string_view sql) {
  KL_ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
  return stmt.run();
}

Result<std::int64_t> Connection::data_version() {
  KL_ASSIGN_OR_RETURN(Statement query, prepare("PRAGMA data_version"));
  KL_ASSIGN_OR_RETURN(const bool row, query.step());
  if (!row) return no_rows_error();
  return query.integer(0);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

Status Connection::with_immediate_transaction(const std::function<Status()>& body) {
  // A bracket opened inside another fails at BEGIN as before, and must not
  // hand on the turn that the outer one holds.
  WriterQueue* queue = writers_ && !in_transaction() ? &*writers_ : nullptr;
  if (queue != nullptr) {
    // Three outcomes: an error of the queue itself, false when the turn did not come in time, and
    // true when it is held. TurnEnd is set up only after true, so the early returns never hand on
    // a turn that was not taken.
    Result<bool> turn = queue->enter(kBusyTimeout);
    if (!turn.ok()) return AppError::database(turn.error().payload());
    if (!*turn) return sqlite_error(nullptr, SQLITE_BUSY);
  }
  // The turn is handed on however the bracket ends, an exception included.
  struct TurnEnd {
    WriterQueue* queue;
    ~TurnEnd() {
      if (queue != nullptr) queue->leave();
    }
  } turn_end{queue};
  // IMMEDIATE takes the write lock at once, so a busy database fails here, before `body` has run,
  // and not at its first write.
  KL_TRY(execute("BEGIN IMMEDIATE"));
  Status outcome = body();
  if (outcome.ok()) outcome = execute("COMMIT");
  // SQLite rolls back by itself on some failures, such as a full disk, and a further ROLLBACK
  // would then fail. Its result is dropped so that the caller sees the first error.
  if (!outcome.ok() && in_transaction()) (void)execute("ROLLBACK");
  return outcome;
}

}  // namespace keyloft
