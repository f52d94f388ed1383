/*
 * Answers the operations a page sends under the shell prefix. handle_shell_operation strips the
 * prefix, parses the body and compares the rest of the name with the known operations; destroy,
 * resize and start_drag act on the window the call came from, not on one named in the arguments.
 * The reply goes through respond: at once for bad arguments and for the operations that finish
 * here, from the dialog's callback for open_directory.
 */
#include "lib/shell_operations.h"

#include <fmt/format.h>

#include "lib/app.h"
#include "lib/command_args.h"
#include "lib/logging.h"
#include "platform/page_scripts.h"

namespace pictavo {
namespace {

using Result = std::expected<Json, std::string>;

// Success carries no value of its own, so the page receives null.
Result from_void(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Result log_line(const CommandArgs& args) {
  auto level = args.optional_small_int("level");
  if (!level) return std::unexpected(level.error());
  auto message = args.string("message");
  if (!message) return std::unexpected(message.error());
  auto spd_level = spdlog::level::info;
  // A missing level counts as 3, info; 0 and 6 are refused with the allowed range.
  switch (level->value_or(3)) {
    case 1:
      spd_level = spdlog::level::trace;
      break;
    case 2:
      spd_level = spdlog::level::debug;
      break;
    case 3:
      spd_level = spdlog::level::info;
      break;
    case 4:
      spd_level = spdlog::level::warn;
      break;
    case 5:
      spd_level = spdlog::level::err;
      break;
    default:
      return std::unexpected(args.invalid("level", "1 to 5"));
  }
  logging::page().log(spd_level, "{}", *message);
  return nullptr;
}

}  // namespace

void emit_event(App& app, const std::string& event, const std::string& payload_json) {
  std::string script = event_script(event, payload_json);
  // The window that sent the event is not left out.
  for (auto& label : app.windows().labels()) app.windows().evaluate(label, script);
}

void handle_shell_operation(App& app, CommandCall call, CommandResponder respond) {
  // Turns "shell/emit" into "emit". The name must start with the prefix: substr throws when the
  // name is shorter, and any other start would be cut off unchecked.
  std::string_view operation = std::string_view(call.name).substr(kShellOperationPrefix.size());
  auto parsed = parse_command_body(call.name, call.body);
  if (!parsed) {
    respond(to_reply(Result(std::unexpected(parsed.error()))));
    return;
  }
  CommandArgs args(call.name, *parsed);
  const std::string& label = call.window_label;
  WindowService& windows = app.windows();

  if (operation == "open_directory") {
    auto title = args.optional_string("title");
    auto initial = args.optional_string("defaultPath");
    if (!title || !initial) {
      respond(to_reply(Result(std::unexpected(!title ? title.error() : initial.error()))));
      return;
    }
    FolderRequest request;
    if (*title) request.title = **title;
    request.initial_folder = initial->value_or("");
    request.parent_label = label;
    // The reply is left to the callback, which holds its own copy of respond as it may run after
    // this function has returned. An answer without a folder becomes null, not an error.
    app.platform.dialogs->pick_folder(request, [respond](FolderAnswer answer) {
      if (!answer) return respond(to_reply(Result(std::unexpected(answer.error()))));
      respond(to_reply(Result(*answer ? Json(**answer) : Json(nullptr))));
    });
    return;
  }

  Result result;
  if (operation == "label") {
    result = label;
  } else if (operation == "emit") {
    auto event = args.string("event");
    auto payload = args.value("payload");
    if (!event) {
      result = std::unexpected(event.error());
    } else {
      // An event sent without a payload reaches the pages as null.
      emit_event(app, *event, payload ? payload->dump() : "null");
      result = nullptr;
    }
  } else if (operation == "destroy") {
    result = from_void(windows.destroy(label));
  } else if (operation == "resize") {
    auto width = args.number("width");
    auto height = args.number("height");
    if (!width || !height) {
      result = std::unexpected(!width ? width.error() : height.error());
    } else {
      result =
          from_void(windows.resize(label, static_cast<int>(*width), static_cast<int>(*height)));
    }
  } else if (operation == "start_drag") {
    result = from_void(windows.start_drag(label));
  } else if (operation == "log") {
    result = log_line(args);
  } else {
    result = std::unexpected(fmt::format("unknown command {}", call.name));
  }
  respond(to_reply(result));
}

}  // namespace pictavo
