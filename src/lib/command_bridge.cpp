/*
 * Answers the calls that pages make, by name. handle_command sends shell operations to their own
 * handler, looks other names up in kCommands, decodes the arguments and runs the entry either at
 * once or on the task pool. The table's functions are thin adapters: they read arguments, call the
 * function that does the work and turn its result into JSON, with null for success without a
 * value. Errors travel as text in CommandResult until to_reply makes them the answer.
 */
#include "lib/command_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "capture/finish.h"
#include "capture/frame_info.h"
#include "capture/session.h"
#include "history/history_commands.h"
#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/command_args.h"
#include "lib/logging.h"
#include "lib/save_actions.h"
#include "lib/settings_store.h"
#include "lib/shell_operations.h"
#include "lib/spawn_capture.h"
#include "overlay/overlay_windows.h"
#include "overlay/pins.h"

namespace pictavo {
namespace {

using Output = nlohmann::ordered_json;
using CommandResult = std::expected<Output, std::string>;
using Run = CommandResult (*)(App&, const CommandCall&, const CommandArgs&);

// One row of the table. run is called on the main thread when on_pool is false and on a worker
// when it is true; a null run marks the restart, which handle_command deals with itself.
struct Command {
  std::string_view name;
  bool on_pool;  // decoding, encoding, files or the clipboard: never on the window thread
  Run run;
};

CommandResult get_frame_info_command(App& app, const CommandCall& call, const CommandArgs&) {
  // The label comes with the call rather than from its JSON arguments, so a page does not name a
  // window itself; the overlay and pin commands work the same way.
  return get_frame_info(app, call.window_label);
}

CommandResult overlay_ready(App& app, const CommandCall& call, const CommandArgs& args) {
  auto focus = args.boolean("focus");
  if (!focus) return std::unexpected(focus.error());
  if (auto shown = show_overlay(app, call.window_label, *focus); !shown) {
    return std::unexpected(shown.error());
  }
  return nullptr;
}

CommandResult finish_capture(App& app, const CommandCall& call, const CommandArgs&) {
  auto header = call.headers.find("x-args");
  // A missing header is passed on as nullopt, leaving parse_finish_args to decide what that means.
  auto args = parse_finish_args(
      header == call.headers.end() ? std::nullopt : std::optional<std::string>(header->second));
  if (!args) return std::unexpected(args.error());
  auto path = finish_session(app, call.window_label, *args, call.body);
  if (!path) return std::unexpected(path.error());
  // path has two layers: the outer one holds no error here, but the inner one may be empty, and
  // then the answer is {"path": null}.
  return Output{{"path", *path ? Output(**path) : Output(nullptr)}};
}

CommandResult cancel_capture(App& app, const CommandCall&, const CommandArgs&) {
  close_overlays(app);
  reset_session(app);
  return nullptr;
}

CommandResult start_capture(App& app, const CommandCall&, const CommandArgs& args) {
  auto mode_text = args.string("mode");
  if (!mode_text) return std::unexpected(mode_text.error());
  // string() accepts any text, so an unknown word is turned away here; "Area" fails too, as the
  // match is case-sensitive.
  auto mode = capture_mode_from_text(*mode_text);
  if (!mode) {
    return std::unexpected(args.invalid("mode", R"(one of "area", "fullscreen", "window")"));
  }
  auto delay = args.optional_small_int("delayS");
  if (!delay) return std::unexpected(delay.error());
  // An absent or null delayS means 0. The null answer carries no result of the capture.
  spawn_capture(app, *mode, delay->value_or(0));
  return nullptr;
}

CommandResult get_pin_info_command(App& app, const CommandCall& call, const CommandArgs&) {
  return get_pin_info(app, call.window_label);
}

CommandResult pin_action_command(App& app, const CommandCall& call, const CommandArgs& args) {
  auto action = args.string("action");
  if (!action) return std::unexpected(action.error());
  if (auto done = pin_action(app, call.window_label, *action); !done) {
    return std::unexpected(done.error());
  }
  return nullptr;
}

CommandResult close_pin_command(App& app, const CommandCall& call, const CommandArgs&) {
  if (auto closed = close_pin(app, call.window_label); !closed) {
    return std::unexpected(closed.error());
  }
  return nullptr;
}

CommandResult list_history_command(App& app, const CommandCall&, const CommandArgs&) {
  auto items = list_history(app);
  if (!items) return std::unexpected(items.error());
  Output list = Output::array();
  for (const HistoryItem& item : *items) list.push_back(history_item_to_json(item));
  return list;
}

// The history commands that act on one item, named by its id, and answer null.
template <std::expected<void, std::string> (*act)(App&, std::string_view)>
CommandResult on_history_item(App& app, const CommandCall&, const CommandArgs& args) {
  // act is a template argument, so each instance is a plain function with the signature Run
  // expects and can stand in the table.
  auto id = args.string("id");
  if (!id) return std::unexpected(id.error());
  if (auto done = act(app, *id); !done) return std::unexpected(done.error());
  return nullptr;
}

CommandResult get_settings(App& app, const CommandCall&, const CommandArgs&) {
  // current_settings returns a copy, so the settings lock is not held while the JSON is built.
  return settings_to_json(current_settings(app));
}

CommandResult set_settings(App& app, const CommandCall&, const CommandArgs& args) {
  auto value = args.value("settings");
  if (!value) return std::unexpected(value.error());
  auto submitted = settings_from_json(*value);
  if (!submitted) {
    return std::unexpected(
        args.invalid("settings", fmt::format("a settings object, but {}", submitted.error())));
  }
  // The answer is built from what change_settings returns, not from the submitted value, so the
  // page sees any difference between the two.
  auto stored = change_settings(app, *submitted);
  if (!stored) return std::unexpected(stored.error());
  return settings_to_json(*stored);
}

CommandResult copy_text_command(App& app, const CommandCall&, const CommandArgs& args) {
  auto text = args.string("text");
  if (!text) return std::unexpected(text.error());
  if (auto copied = copy_text(app, *text); !copied) return std::unexpected(copied.error());
  return nullptr;
}

CommandResult open_save_folder_command(App& app, const CommandCall&, const CommandArgs&) {
  if (auto opened = open_save_folder(app); !opened) return std::unexpected(opened.error());
  return nullptr;
}

CommandResult always_true(App&, const CommandCall&, const CommandArgs&) { return true; }

// The lookup takes the first entry with a matching name, so a second entry under the same name
// would not be reached.
constexpr std::array kCommands = {
    Command{"get_frame_info", false, get_frame_info_command},
    Command{"overlay_ready", false, overlay_ready},
    Command{"finish_capture", true, finish_capture},
    Command{"cancel_capture", false, cancel_capture},
    Command{"start_capture", false, start_capture},
    Command{"get_pin_info", false, get_pin_info_command},
    Command{"pin_action", true, pin_action_command},
    Command{"close_pin", false, close_pin_command},
    Command{"get_settings", false, get_settings},
    Command{"set_settings", false, set_settings},
    Command{"list_history", true, list_history_command},
    Command{"delete_history_item", true, on_history_item<delete_history_item>},
    Command{"reveal_in_folder", false, on_history_item<reveal_in_folder>},
    Command{"open_history_item", false, on_history_item<open_history_item>},
    Command{"copy_history_item", true, on_history_item<copy_history_item>},
    Command{"open_save_folder", false, open_save_folder_command},
    Command{"check_screen_permission", false, always_true},
    Command{"request_screen_permission", false, always_true},
    Command{"restart_app", false, nullptr},
    Command{"copy_text", false, copy_text_command},
};

// A command that throws fails that one call: on the main thread the exception would
// otherwise unwind into the web view's callback and end the process.
CommandResult run_guarded(Run run, App& app, const CommandCall& call, const Json& args) {
  try {
    // CommandArgs keeps a view of call.name and a reference to args; both belong to the caller and
    // outlive this call.
    return run(app, call, CommandArgs(call.name, args));
  } catch (const std::exception& failure) {
    logging::lib().error("command {} failed: {}", call.name, failure.what());
    return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

void handle_command(App& app, CommandCall call, CommandResponder respond) {
  // respond moves along with the call, so answering becomes the shell handler's task and neither
  // may be used here afterwards.
  if (call.name.starts_with(kShellOperationPrefix)) {
    handle_shell_operation(app, std::move(call), std::move(respond));
    return;
  }
  auto command = std::ranges::find(kCommands, call.name, &Command::name);
  if (command == kCommands.end()) {
    respond(to_reply(CommandResult(std::unexpected(fmt::format("unknown command {}", call.name)))));
    return;
  }
  if (command->run == nullptr) {  // restart_app never answers: the process starts anew
    app.loop().restart();
    return;
  }
  // finish_capture carries raw bytes; its arguments travel in the "x-args" header.
  Json args = Json::object();
  if (call.name != "finish_capture") {
    auto parsed = parse_command_body(call.name, call.body);
    // Arguments that do not parse are answered here, before any move to the pool.
    if (!parsed) {
      respond(to_reply(CommandResult(std::unexpected(parsed.error()))));
      return;
    }
    args = std::move(*parsed);
  }
  if (!command->on_pool) {
    respond(to_reply(run_guarded(command->run, app, call, args)));
    return;
  }
  // The task can outlive this function, so it owns call, args and respond, and only app is held by
  // reference. CommandArgs is built inside the task, so its view and reference point at the task's
  // own values rather than at the locals moved from here.
  app.tasks.run(
      [&app, run = command->run, call = std::move(call), args = std::move(args),
       respond = std::move(respond)] { respond(to_reply(run_guarded(run, app, call, args))); });
}

}  // namespace pictavo
