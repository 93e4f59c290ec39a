// keyloft-invoke: the core without a window. It starts up as the desktop
// program does (crash reporting, the usage-analytics switch, the setup hook),
// then answers the commands read from standard input, one a line:
//
//   NAME<TAB>ARGS      ARGS is the JSON arguments object as written ("{}" when empty)
//   NAME<TAB>@bytes    the call carries a raw byte payload
//
// and writes one line per reply, "ok<TAB>JSON" or "err<TAB>JSON", and one per
// emitted event, "event<TAB>NAME<TAB>PAYLOAD". The data folder comes from
// XDG_DATA_HOME and HOME.
//
// Options:
//   --memory-credentials   keep trusted-device credentials in this process only
//   --linger-ms N          stay N milliseconds after standard input ends, for late events
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/startup.h"
#include "platform/credential_store.h"
#include "platform/fd_streams.h"
#include "platform/process.h"

namespace {

constexpr int kUsageExitCode = 2;

struct Options {
  bool memory_credentials = false;
  long linger_ms = 0;
};

[[noreturn]] void usage(std::string_view problem) {
  std::cerr << "keyloft-invoke: " << problem << "\n"
            << "usage: keyloft-invoke [--memory-credentials] [--linger-ms N] < calls\n";
  keyloft::end_process(kUsageExitCode);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--memory-credentials") {
      options.memory_credentials = true;
    } else if (arg == "--linger-ms") {
      if (i + 1 >= argc) usage("--linger-ms needs a number of milliseconds");
      const std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.linger_ms);
      if (ec != std::errc() || end != value.data() + value.size() || options.linger_ms < 0)
        usage("--linger-ms needs a number of milliseconds");
    } else {
      usage("unknown option " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // Not the standard streams, whose blocks would keep the last passphrases
  // and values read and written.
  keyloft::FdReadBuffer input(STDIN_FILENO);
  keyloft::FdWriteBuffer output(STDOUT_FILENO);
  std::istream calls(&input);
  std::ostream replies(&output);
  keyloft::run_headless(calls, replies,
                        options.memory_credentials ? keyloft::make_memory_credential_store()
                                                   : keyloft::make_secret_service_store(),
                        std::chrono::milliseconds(options.linger_ms));
}
