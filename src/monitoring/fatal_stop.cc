#include "monitoring/fatal_stop.h"

#include <string>

#include "monitoring/crash_client.h"
#include "monitoring/redaction.h"
#include "platform/process.h"

namespace keyloft {

namespace {
thread_local bool t_stopping = false;
}  // namespace

void fatal_stop(std::string_view message) {
  // A stop inside the report or the redaction of another (say, a redaction
  // rule that does not compile) must neither report nor redact again: it
  // only says why it ends.
  const bool nested = t_stopping || is_reporting_on_this_thread();
  t_stopping = true;
  if (!nested) {
    report_stop_and_wait(CrashDescription{"fatal_stop", "panic", std::string(message), std::string(message)});
  }
  const std::string line = "fatal stop: " + (nested ? std::string(message) : redact_text(message)) + "\n";
  write_standard_error(line);
  end_process_at_once(kFatalStopExitCode);
}

}  // namespace keyloft
