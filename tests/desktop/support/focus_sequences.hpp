// Random sequences of the state store's life: user choices (open, New Chat,
// switch the agent, send, Stop, archive, delete), phone and command-line
// events, status and list reads, core calls that throw, and steps that let
// the core run a call, answer it or deliver its events. A sequence is made
// from a seed, played in a fresh world, checked against the invariants
// below, and shrunk to a shortest failing one.
//
// The world is a `FocusWorld`: the store over some core (`CoreSide`: the
// scripted backend, or the real core's command surface) and its background
// calls, scheduler and event bus. After the steps everything is let finish,
// the 5 s refresh ticks once, and these must hold: nothing is loading; every
// operation started has finished; the refresh read the status, the pairing,
// the approval mode and the list; an open conversation exists and is the
// core's active one, a new chat shows the core's agent; the core's active
// conversation exists; the window is on the user's last choice unless
// something outside or a throwing focus call moved the core after it; every
// sent text is in the conversation the window showed at Enter (a new chat:
// one of the agent it showed), or its send ended with an error shown and the
// text back in its draft. GUI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/desktop_event_bus.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"
#include "state/desktop_backend.hpp"
#include "state/scheduler.hpp"

namespace quorvane::desktop::test {

struct FocusStep {
  enum class Kind {
    open,         // the user opens `arg` ("@new": the last conversation a send created)
    newChat,      // New Chat
    switchAgent,  // the agent picker: `arg`
    send,         // Enter with a text
    stop,         // Stop
    archive,      // archive `arg` ("@open": the open conversation)
    remove,       // delete `arg`
    phoneOpen,    // a phone's message makes `arg` the core's active conversation
    cliAgent,     // the command line makes `arg` the core's default agent
    status,       // a status read
    list,         // a list read
    tick,         // the 5 s refresh ticks
    fail,         // the next core call beginning with `arg` throws
    run,          // the core runs queued call number `n` (modulo those queued)
    answer,       // the oldest answer reaches the store
    events,       // the core's events posted so far reach the store
  };
  Kind kind;
  std::string arg;
  int n = 0;
};

/// A sequence made from `seed` (1 to `maxLength` steps).
std::vector<FocusStep> makeFocusSequence(std::uint64_t seed, int maxLength = 24);
/// One line per step, numbered.
std::string describe(const std::vector<FocusStep>& steps);

/// What the world needs of the core under the store.
class CoreSide {
 public:
  struct Conversation {
    std::string agent;
    bool archived = false;
    std::vector<std::string> userTexts;
  };
  virtual ~CoreSide() = default;
  virtual DesktopBackend& backend() = 0;
  virtual DesktopEventBus& bus() = 0;
  virtual std::optional<std::string> activeConversation() = 0;
  virtual std::string activeAgent() = 0;
  virtual std::optional<Conversation> conversation(const std::string& id) = 0;
  /// The conversation that holds the user text `text`, if any.
  virtual std::optional<std::string> holding(const std::string& text) = 0;
  /// The conversation the last send from a new chat created, if any.
  virtual std::optional<std::string> lastCreated() = 0;
  /// A phone's message makes `id` the active conversation (on a thread of
  /// its own, as the LAN API's); false when it cannot (gone or archived).
  virtual bool phoneOpen(const std::string& id) = 0;
  /// The command line makes `agent` the default agent (on a thread of its own).
  virtual void cliAgent(const std::string& agent) = 0;
  /// The next call whose line begins with `prefix` throws before it acts.
  virtual void failNext(const std::string& prefix) = 0;
  /// No call throws any more.
  virtual void failNone() = 0;
  /// The calls that threw so far.
  virtual std::vector<std::string> thrown() = 0;
  /// How many times the call `line` was made.
  virtual int count(const std::string& line) = 0;
  virtual void clearCalls() = 0;
  /// The agents answer every command still running.
  virtual void finishCommands() {}
};

/// How the world's calls, answers and events move.
class Pace {
 public:
  virtual ~Pace() = default;
  virtual void run(int n) = 0;
  virtual void answer() = 0;
  virtual void events() = 0;
  /// Lets everything finish; false when it keeps going.
  virtual bool settle() = 0;
  virtual void advance(std::chrono::milliseconds ms) = 0;
};

/// Plays a sequence on `state` (started here) over `core`, moved by `pace`;
/// returns the first broken invariant.
std::optional<std::string> playFocusSequence(DesktopAppState& state, CoreSide& core, Pace& pace,
                                             const std::vector<FocusStep>& steps);

/// Drops runs of steps while `fails` still holds: a shortest failing sequence.
std::vector<FocusStep> shrinkFocusSequence(std::vector<FocusStep> steps,
                                           const std::function<bool(const std::vector<FocusStep>&)>& fails);

/// A number from the environment, else `fallback`.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback);

}  // namespace quorvane::desktop::test
