// Random sequences of the state store's life: user choices (open, New Chat,
// switch the agent, send, Stop, archive, delete) and other operations
// (model, approval mode, working folder); the phone (opening, sending,
// archiving, deleting, changing the default agent without an event) and the
// command line (changing the agent, with its event), both from threads of
// their own; a take of the data folder; status and list reads; core calls
// that throw before or after they acted, refused removals and sends, calls
// that hang (reads included) on a thread of their own until released,
// failures during start-up; and steps that let the core run a call, answer
// it or deliver its events. Typing is a step of its own, apart from Enter.
// A sequence is made from a seed, played in a fresh world and shrunk to a
// shortest failing one.
//
// After every step the window is checked against what the user expects:
// - the open conversation is the user's last choice, or the newest outside
//   event posted after it (once delivered and nothing of the user's is
//   still out: exactly that; before: either);
// - a new chat shows the agent the user last picked, or a later outside
//   change (a command-line event once delivered; the phone's silent change
//   may show or not); where the core itself decides between them (a change
//   that raced a switch, a switch that threw) either is right;
// - a send that ended put its text in the conversation the window showed at
//   Enter (a new chat: a new conversation of the agent shown then), or ended
//   with an error shown and the text back in its draft;
// - a switch, an open or a removal whose core call threw (or was refused)
//   shows an error;
// - every draft the user typed in still holds what was typed there and not
//   sent (a failed send's text back in it);
// - the conversation read shown is the open one's.
// When a send or Stop ends and no other focus operation is out, the chat is
// not busy (nor shows Stop) while nothing of its agent or conversation runs
// and the core has not changed since the operation's call: what the store
// itself read after the answer shows it, with no read of the player's.
// Once everything has settled (a `settle` step, and the end), every
// operation started has finished, nothing is loading, the sidebar lists
// each conversation the core holds (archived ones as archived), the open
// conversation's read shows even while other calls hang, and, once the
// store's own timers have read the terminals and the busy conversation
// again, the chat is not busy while nothing of its agent or conversation
// runs. An expectation is
// a set only where the sequence leaves it truly open; such checks, and the
// send checks the sequence makes unknowable (a deletion since), are counted
// (`FocusCounts`). GUI thread only.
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
    open,          // the user opens `arg` ("@new": the last conversation a send created)
    newChat,       // New Chat
    switchAgent,   // the agent picker: `arg`
    type,          // the user types a word into the draft shown
    send,          // the user types a word, then Enter
    stop,          // Stop
    archive,       // archive `arg` ("@open": the open conversation)
    remove,        // delete `arg`
    model,         // the model picker (a key, or "" for none)
    approvalMode,  // the approval-mode picker
    workdir,       // the working-folder picker
    phoneOpen,     // a phone's message makes `arg` the core's active conversation
    phoneSend,     // a phone sends into `arg` (it becomes the active one)
    phoneArchive,  // a phone archives `arg`
    phoneDelete,   // a phone deletes `arg`
    phoneAgent,    // a phone makes `arg` the default agent (its route posts no event)
    cliAgent,      // the command line makes `arg` the core's default agent
    takeFolder,    // the data folder is taken over: the core reads its stores again
    status,        // a status read
    list,          // a list read
    tick,          // the 5 s refresh ticks
    fail,          // the next core call beginning with `arg` throws before it acts
    failAfter,     // the next core call beginning with `arg` throws after it acted
    refuse,        // the next removal or send beginning with `arg` is refused
    hang,          // the next core call beginning with `arg` hangs (on a thread of its own)
    release,       // the calls that hang go on
    failAtStart,   // a read beginning with `arg` throws during start-up
    run,           // the core runs queued call number `n` (modulo those queued)
    answer,        // the oldest answer reaches the store
    events,        // the core's events posted so far reach the store
    answerThenPhone,  // an answer arrives, and right after it a phone opens `arg`
    settle,        // everything runs, answers and arrives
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
  /// What a phone's call did: whether it acted, and whether it announced
  /// the conversation ("active-conversation-changed").
  struct PhoneOutcome {
    bool done = false;
    bool announced = false;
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
  /// Every conversation the core holds, with its archived flag.
  virtual std::map<std::string, bool> conversations() = 0;
  /// A phone's message makes `id` the active conversation (on a thread of
  /// its own, as the LAN API's); not done when it cannot (gone or archived).
  virtual PhoneOutcome phoneOpen(const std::string& id) = 0;
  /// A phone sends `text` into `id`, which becomes the active conversation
  /// (announced when it was not, as the call itself found); not done when
  /// it cannot.
  virtual PhoneOutcome phoneSend(const std::string& id, const std::string& text) = 0;
  /// A phone archives or deletes `id`; false when it cannot.
  virtual bool phoneArchive(const std::string& id) = 0;
  virtual bool phoneDelete(const std::string& id) = 0;
  /// A phone makes `agent` the default agent; no event is posted.
  virtual void phoneAgent(const std::string& agent) = 0;
  /// The command line makes `agent` the default agent (on a thread of its own).
  virtual void cliAgent(const std::string& agent) = 0;
  /// The data folder is taken over: the core's stores are read again, its
  /// active conversation is not kept, and "conversations-changed" is posted.
  virtual void takeFolder() = 0;
  /// The next call whose line begins with `prefix` throws before it acts.
  virtual void failNext(const std::string& prefix) = 0;
  /// The next call whose line begins with `prefix` throws after it acted.
  virtual void failAfterNext(const std::string& prefix) = 0;
  /// The next removal or send whose line begins with `prefix` is refused.
  virtual void refuseNext(const std::string& prefix) = 0;
  /// The next call whose line begins with `prefix` hangs before it acts,
  /// until the pace releases it.
  virtual void hangNext(const std::string& prefix) = 0;
  /// The lines of the calls hanging now.
  virtual std::vector<std::string> hanging() = 0;
  /// True when nothing of `agent` runs and `conversation` (when given) has
  /// no command in flight: the chat has nothing to be busy with.
  virtual bool idle(const std::optional<std::string>& conversation, const std::string& agent) = 0;
  /// True when nothing has started or ended a command, or changed what an
  /// agent's terminal shows, since the last call beginning with `call`
  /// returned: the store's reads after that call's answer see the core as
  /// it is now.
  virtual bool quietSince(const std::string& call) = 0;
  /// No call throws or is refused any more.
  virtual void failNone() = 0;
  /// The calls that threw so far, and the removals refused.
  virtual std::vector<std::string> thrown() = 0;
  virtual std::vector<std::string> refused() = 0;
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
  /// Lets the calls that hang go on, and waits until they have ended.
  virtual void release() = 0;
  /// Whether `settle` leaves the calls that hang hanging (else the player
  /// releases them first).
  virtual bool settlesAroundHungCalls() const = 0;
  /// Events reach the store only at `events` steps (and `settle`), so the
  /// player knows which have arrived; otherwise only `settle` tells.
  virtual bool deliversOnlyAtEventSteps() const = 0;
};

/// How many checks a play made, and how many of them could not be exact.
struct FocusCounts {
  std::uint64_t exactChecks = 0;    // one value expected
  std::uint64_t eitherChecks = 0;   // two or more values left open by the sequence
  std::uint64_t skippedSends = 0;   // sends whose target the sequence deleted meanwhile
  std::uint64_t checkedSends = 0;
  std::uint64_t draftChecks = 0;    // drafts looked at, after a step
  std::uint64_t sidebarChecks = 0;  // sidebars compared with the core, once settled
  std::uint64_t busyChecks = 0;     // idle chats checked not busy, once settled
  std::uint64_t hungReadChecks = 0; // open conversations whose read showed while calls hung
  FocusCounts& operator+=(const FocusCounts& o) {
    exactChecks += o.exactChecks;
    eitherChecks += o.eitherChecks;
    skippedSends += o.skippedSends;
    checkedSends += o.checkedSends;
    draftChecks += o.draftChecks;
    sidebarChecks += o.sidebarChecks;
    busyChecks += o.busyChecks;
    hungReadChecks += o.hungReadChecks;
    return *this;
  }
};

/// Plays a sequence on `state` (started here) over `core`, moved by `pace`;
/// returns the first broken expectation, and adds its checks to `counts`.
std::optional<std::string> playFocusSequence(DesktopAppState& state, CoreSide& core, Pace& pace,
                                             const std::vector<FocusStep>& steps, FocusCounts* counts = nullptr);

/// Drops runs of steps while `fails` still holds: a shortest failing sequence.
std::vector<FocusStep> shrinkFocusSequence(std::vector<FocusStep> steps,
                                           const std::function<bool(const std::vector<FocusStep>&)>& fails);

/// A number from the environment, else `fallback`.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback);

}  // namespace quorvane::desktop::test
