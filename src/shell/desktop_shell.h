// The desktop shell on GTK 3 and WebKitGTK 4.1: one GtkApplication with the
// window `main` holding the web view, the application's scheme, the command
// channel between the page and the core, events to the page, file drops,
// the navigation guard and the plugins with their permission check. This is
// the only code of the program that includes GTK.
#pragma once

#include <memory>
#include <vector>

#include "lib/startup.h"
#include "platform/program_image.h"

namespace keyloft {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (end-to-end tests); off otherwise.
  bool automation = false;
  // What a restart runs again.
  ProgramImage program;
  // The children the process had before the program did anything: after a
  // restart, what the earlier image started.
  std::vector<int> inherited_children;
};

class DesktopShellBuilder : public ShellBuilder {
 public:
  explicit DesktopShellBuilder(ShellOptions options) : options_(std::move(options)) {}

  // Paints the page on the CPU unless the user chose otherwise.
  Status set_process_environment() override;
  void add_plugin(PluginRegistration plugin) override;
  void set_setup_hook(SetupHook hook) override;
  void set_command_handler(AppCommandHandler handler) override;
  // Fails when a plugin is registered twice.
  Result<std::unique_ptr<ShellApplication>> build(AppContext context) override;

 private:
  ShellOptions options_;
  std::vector<PluginRegistration> plugins_;
  SetupHook setup_hook_;
  AppCommandHandler command_handler_;
};

}  // namespace keyloft
