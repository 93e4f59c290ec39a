// The `opener` and `process` plugins.
//
// Page-side shapes:
//   opener:open_url           {url} -> null once the system's handler took it;
//                             an address outside the opener's scope (http,
//                             https, mailto, tel) is refused and nothing opens
//   opener:reveal_item_in_dir {path} -> null; the desktop's file manager
//                             shows the item, or its folder is opened; a
//                             path holding a NUL is refused and nothing opens
//   process:restart           {} -> no reply: the program starts again
//   process:exit              {code?} -> the event loop ends with `code`
#pragma once

#include <functional>

#include "lib/permission_table.h"
#include "platform/program_image.h"
#include "shell/channel/shell_plugins.h"

namespace keyloft {

// The opener's page script: a click with the primary button that the page
// left alone, made without Meta or Alt, on a link that opens a new window
// (target "_blank", or any link with Ctrl or Shift) to an http, https,
// mailto or tel address goes to opener:open_url instead of the web view.
const std::string& opener_page_script();

class OpenerPlugin : public ShellPlugin {
 public:
  explicit OpenerPlugin(PluginScope scope) : scope_(std::move(scope)) {}
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) override;

 private:
  PluginScope scope_;
};

class ProcessPlugin : public ShellPlugin {
 public:
  ProcessPlugin(ProgramImage program, std::function<void(int)> exit)
      : program_(std::move(program)), exit_(std::move(exit)) {}
  bool handle(std::string_view command, std::string_view args_json, ReplySink& reply) override;

 private:
  ProgramImage program_;
  std::function<void(int)> exit_;
};

}  // namespace keyloft
