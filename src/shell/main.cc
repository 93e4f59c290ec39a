// keyloft: the desktop program. Its only option is --automation, with which
// WebKitWebDriver may drive the window (end-to-end tests); everything else
// is start-up's (lib/startup.h).
#include <cstdio>
#include <string_view>

#include "lib/startup.h"
#include "platform/process.h"
#include "platform/program_image.h"
#include "shell/channel/page_bridge.h"
#include "shell/desktop_shell.h"
#include "shell/embedded_assets.h"

namespace {

constexpr int kUsageExitCode = 2;

keyloft::ShellOptions parse_options(int argc, char** argv) {
  keyloft::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      std::fprintf(stderr, "keyloft: unknown option %s\nusage: keyloft [--automation]\n", argv[i]);
      keyloft::end_process(kUsageExitCode);
    }
  }
  // Taken now: after an update the running file is no longer the installed one.
  auto program = keyloft::current_program_image(argc, argv);
  if (!program.ok()) {
    std::fprintf(stderr, "keyloft: cannot resolve the program's own path: %s\n",
                 program.error().display().c_str());
    keyloft::end_process(kUsageExitCode);
  }
  options.program = std::move(program).value();
  // Before anything of this image can start a child of its own.
  options.inherited_children = keyloft::child_processes();
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  keyloft::DesktopShellBuilder shell(parse_options(argc, argv));
  keyloft::StartupSettings settings;
  // Settings of this program's build (a test build of the program gives a
  // feed of its tests); nothing at run time replaces them.
  settings.update_feed = {KEYLOFT_UPDATE_ENDPOINT, KEYLOFT_UPDATE_PUBKEY};
  // The one script the shell adds to every page is the page's global script hash.
  keyloft::run(
      shell, keyloft::AssetSet(keyloft::embedded_asset_entries(), {keyloft::page_world_bridge_script_hash()}),
      settings);
}
