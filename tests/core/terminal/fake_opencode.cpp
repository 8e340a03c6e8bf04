// A stand-in for the `opencode` terminal program, for tests. It behaves the
// way the system relies on: puts its terminal in raw mode, switches to the
// alternate screen, shows its input prompt ("Ask anything…") after a delay,
// takes bracketed pastes and typed keys, submits on Enter, and repaints a
// 40×120 screen with cursor addressing and erasures: the sent message in a
// box ("┃"), a spinner row while it "thinks", the answer rows and a footer
// ("▣  Build · fake-model", then " · <seconds>s" once answered), above its
// input box ("╹▀▀…") and hint row ("ctrl+p commands"); before the first
// prompt the input box stands in the middle of the screen. A message submitted while it still answers
// the previous one is queued, as the real program does: shown in its box
// with a "QUEUED" row, and submitted (and logged) once that answer is done.
// Earlier turns stay on the screen above the newest one, each with its own
// footer, as long as they fit; a blank row parts them from the input box.
// A bracketed paste shows in the input box and becomes a prompt only with
// the Enter that follows it; Backspace removes the input's last character
// as a user sees it (a base and what extends or joins it).
//
// Driven by the environment:
//   FAKE_OPENCODE_READY_DELAY_MS  delay before the prompt appears (default 100)
//   FAKE_OPENCODE_MODE            comma-separated: never_ready, die_on_start,
//                                 ignore_signals (SIGTERM, SIGHUP and hang-up), cjk,
//                                 changed_cells (after the first frame, each
//                                 frame draws only the cells that changed),
//                                 ignore_enter (Enter never submits: what is
//                                 typed stays in the input box),
//                                 answer_below_footer (an answered turn shows
//                                 its footer right under its message and the
//                                 answer under the footer);
//                                 otherwise a hang-up ends it with status 0
//   FAKE_OPENCODE_DIE_CODE        exit status for die_on_start (default 3)
//   FAKE_OPENCODE_SPINNER_FRAMES  spinner frames before an answer (default 3)
//   FAKE_OPENCODE_FRAME_MS        delay between frames (default 80)
//   FAKE_OPENCODE_DURATION        text of the footer's duration, such as "2.5s" or
//                                 "535ms" (default: measured, written as the
//                                 real program writes it);
//                                 comma-separated, one for each turn in turn
//                                 (the last one for every turn after it)
//   FAKE_OPENCODE_SUBMIT_LOG      file that gets one record per submitted
//                                 message: "<byte count>:<bytes>\n"
//   FAKE_OPENCODE_INPUT_LOG       file that gets every byte read from the terminal
//   FAKE_OPENCODE_PID_FILE        file that gets this process's id at start
//   FAKE_OPENCODE_PASTE_LAG_MS    a bracketed paste reaches the input box this
//                                 long after it arrived, while the keys after
//                                 it are handled at once (an Enter then finds
//                                 an empty input and does nothing), as the
//                                 real program may right after its start
//   FAKE_OPENCODE_LAGGED_PASTES   how many of the first pastes lag (default: all)
//   FAKE_OPENCODE_SUBMIT_PAUSE_MS after an Enter that submits, it is busy this
//                                 long (reads and draws nothing) before it
//                                 shows the prompt taken
//   FAKE_OPENCODE_STRAY_MARK      after each answer, this text is written once
//                                 into a cell of the screen that it never
//                                 draws again (with changed_cells, only a
//                                 repaint of the whole screen clears it), as
//                                 a leftover of a character drawn at another
//                                 width
//   FAKE_OPENCODE_READY_GATE      a FIFO: the prompt waits (after the ready
//                                 delay) until a writer has opened and
//                                 closed it, so a test holds the start-up
//                                 for as long as it needs
//   FAKE_OPENCODE_ANSWER_PAUSE_MS an answer pauses halfway this long: its first
//                                 half shows (with the footer that has no
//                                 duration yet), nothing is drawn meanwhile,
//                                 then the rest and the duration come
//   FAKE_OPENCODE_ANSWER_GATE     a FIFO: an answer pauses halfway in the same
//                                 way until a writer has opened and closed it
// and by signals: SIGUSR1 erases the newest turn's footer (its row is drawn
// blank from then on), as a program may while it redraws; SIGWINCH (a new
// terminal size) repaints the whole screen. While a turn is under way the
// hint row says "esc interrupt".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Written by the SIGUSR1 handler, read by the main loop's poll.
int erase_pipe[2] = {-1, -1};
// Written by the SIGWINCH handler: a change of the terminal's size.
int winch_pipe[2] = {-1, -1};

constexpr int kRows = 40;
constexpr int kCols = 120;
constexpr int kTranscriptRows = 32;  // rows 1..32; row 33 is blank, the input box starts at row 34

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}
int env_int(const char* name, int fallback) {
  std::string v = env(name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}
bool has_mode(const std::string& mode) {
  std::string modes = "," + env("FAKE_OPENCODE_MODE") + ",";
  return modes.find("," + mode + ",") != std::string::npos;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append_file(const std::string& path, std::string_view data) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, data);
  ::close(fd);
}

// Decodes UTF-8 just enough to count terminal columns (wide East Asian
// characters take two).
std::vector<std::string> split_chars(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    out.emplace_back(s.substr(i, len));
    i += len;
  }
  return out;
}
int columns_of(const std::string& ch) {
  auto b = static_cast<unsigned char>(ch[0]);
  if (b < 0xE0) return 1;
  // Three- and four-byte characters from U+2E80 up are wide here.
  char32_t cp = 0;
  if (b < 0xF0) {
    cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(ch[1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(ch[2]) & 0x3F);
  } else {
    return 2;
  }
  return cp >= 0x2E80 && !(cp >= 0xA4D0 && cp < 0xAC00) && cp < 0xFF61 ? 2 : 1;
}

// Wraps one logical line into rows of at most `width` columns.
std::vector<std::string> wrap(std::string_view line, int width) {
  std::vector<std::string> rows;
  std::string row;
  int cols = 0;
  for (const std::string& ch : split_chars(line)) {
    int w = columns_of(ch);
    if (cols + w > width) {
      rows.push_back(row);
      row.clear();
      cols = 0;
    }
    row += ch;
    cols += w;
  }
  rows.push_back(row);
  return rows;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  lines.push_back(line);
  return lines;
}

std::string reversed_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  std::string out;
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!out.empty()) out += ' ';
    out += *it;
  }
  return out;
}

struct Exchange {
  std::string message;
  std::vector<std::string> answer;  // empty while working
  std::string duration;
  int spinner = 0;
  bool footer_erased = false;
  bool halfway = false;  // the answer's first half shows; the rest is to come
};

class Fake {
 public:
  Fake()
      : cjk_(has_mode("cjk")),
        ignore_signals_(has_mode("ignore_signals")),
        changed_cells_(has_mode("changed_cells")),
        ignore_enter_(has_mode("ignore_enter")),
        answer_below_footer_(has_mode("answer_below_footer")),
        paste_lag_ms_(env_int("FAKE_OPENCODE_PASTE_LAG_MS", 0)),
        submit_pause_ms_(env_int("FAKE_OPENCODE_SUBMIT_PAUSE_MS", 0)),
        lagged_pastes_(env_int("FAKE_OPENCODE_LAGGED_PASTES", -1)),
        frame_ms_(env_int("FAKE_OPENCODE_FRAME_MS", 80)),
        spinner_frames_(env_int("FAKE_OPENCODE_SPINNER_FRAMES", 3)),
        answer_pause_ms_(env_int("FAKE_OPENCODE_ANSWER_PAUSE_MS", 0)),
        answer_gate_(env("FAKE_OPENCODE_ANSWER_GATE")) {
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof buf) != nullptr ? buf : "/";
  }

  int run() {
    append_file(env("FAKE_OPENCODE_PID_FILE"), std::to_string(::getpid()) + "\n");
    if (ignore_signals_) {
      ::signal(SIGTERM, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
    } else {
      // Like a well-behaved full-screen program: a hang-up ends it cleanly.
      ::signal(SIGHUP, [](int) { ::_exit(0); });
    }
    if (::pipe2(erase_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      ::signal(SIGUSR1, [](int) {
        const char b = 1;
        const ssize_t ignored = ::write(erase_pipe[1], &b, 1);
        (void)ignored;
      });
    }
    if (::pipe2(winch_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      ::signal(SIGWINCH, [](int) {
        const char b = 1;
        const ssize_t ignored = ::write(winch_pipe[1], &b, 1);
        (void)ignored;
      });
    }
    struct termios t {};
    if (::tcgetattr(0, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(0, TCSANOW, &t);
    }
    // Terminal queries nobody answers (as the real program sends them), then
    // the alternate screen and bracketed pastes.
    out("\x1b[?2031h\x1b]10;?\x07\x1b]11;?\x07\x1b[>0q\x1b[s\x1b[6n\x1bP+q4d73\x1b\\\x1b[?2026$p\x1b[u");
    out("\x1b[?1049h\x1b[?2004h\x1b[?25l\x1b[2J\x1b[H");
    if (std::string gate = env("FAKE_OPENCODE_READY_GATE"); !gate.empty()) {
      // Opening blocks until the test opens its end; its close ends the read.
      int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
      char b[64];
      while (fd >= 0) {
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        ::close(fd);
        break;
      }
    }
    ready_at_ = Clock::now() + std::chrono::milliseconds(env_int("FAKE_OPENCODE_READY_DELAY_MS", 100));
    for (;;) {
      if (!ready_ && Clock::now() >= ready_at_) {
        if (has_mode("die_on_start")) {
          out("\x1b[1;1Hfatal: could not start the fake model server\r\n");
          return env_int("FAKE_OPENCODE_DIE_CODE", 3);
        }
        if (has_mode("never_ready")) {
          out("\x1b[20;40HLoading the fake workspace\x1b[K");
          ready_at_ = Clock::time_point::max();
        } else {
          ready_ = true;
          draw();
        }
      }
      if (working() && Clock::now() >= next_frame_) step_work();
      land_lagged_pastes();

      int timeout = -1;
      auto now = Clock::now();
      auto due = Clock::time_point::max();
      if (!ready_ && ready_at_ != Clock::time_point::max()) due = ready_at_;
      if (working()) due = std::min(due, next_frame_);
      if (!lagged_.empty()) due = std::min(due, lagged_.front().second);
      if (due != Clock::time_point::max()) {
        timeout = due <= now ? 0
                             : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
      }
      struct pollfd p[3] = {{0, POLLIN, 0}, {erase_pipe[0], POLLIN, 0}, {winch_pipe[0], POLLIN, 0}};
      int ready = ::poll(p, 3, timeout);
      if (ready < 0 && errno != EINTR) return hang_up();
      if (ready <= 0) continue;
      if (p[1].revents != 0) {
        char b[64];
        while (::read(erase_pipe[0], b, sizeof b) > 0) {
        }
        erase_footer();
      }
      if (p[2].revents != 0) {
        char b[64];
        while (::read(winch_pipe[0], b, sizeof b) > 0) {
        }
        repaint_all();
      }
      if (p[0].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return hang_up();
      append_file(env("FAKE_OPENCODE_INPUT_LOG"), std::string_view(buf, static_cast<std::size_t>(n)));
      if (feed(std::string_view(buf, static_cast<std::size_t>(n)))) return 0;
    }
  }

 private:
  // The terminal went away. A program that ignores hang-ups stays until killed.
  int hang_up() {
    if (!ignore_signals_) return 0;
    for (;;) ::pause();
  }

  bool working() const {
    return !exchanges_.empty() && (exchanges_.back().answer.empty() || exchanges_.back().halfway);
  }

  // A new size: the whole screen is drawn anew, every cell of it, as the
  // real program does a moment after its terminal is resized.
  void repaint_all() {
    if (!ready_) return;
    shown_.clear();
    out("\x1b[2J");
    draw();
  }

  void erase_footer() {
    if (exchanges_.empty()) return;
    exchanges_.back().footer_erased = true;
    if (ready_) draw();
  }

  // Handles input bytes; returns true when the program should quit (Ctrl+C).
  bool feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t i = 0;
    static const std::string kStart = "\x1b[200~";
    static const std::string kEnd = "\x1b[201~";
    while (i < pending_.size()) {
      if (in_paste_) {
        std::size_t end = pending_.find(kEnd, i);
        if (end == std::string::npos) {
          // Keep a possible partial end marker for the next read.
          std::size_t keep = std::min(pending_.size() - i, kEnd.size() - 1);
          paste_ += pending_.substr(i, pending_.size() - i - keep);
          i = pending_.size() - keep;
          break;
        }
        paste_ += pending_.substr(i, end - i);
        i = end + kEnd.size();
        in_paste_ = false;
        end_paste();
        continue;
      }
      char c = pending_[i];
      if (c == '\x1b') {
        if (pending_.compare(i, kStart.size(), kStart) == 0) {
          in_paste_ = true;
          i += kStart.size();
          continue;
        }
        if (pending_.size() - i < kStart.size() && kStart.compare(0, pending_.size() - i, pending_, i) == 0) break;
        // Another key sequence: skip ESC "[" parameters and the final byte.
        std::size_t j = i + 1;
        if (j < pending_.size() && pending_[j] == '[') {
          ++j;
          while (j < pending_.size() && static_cast<unsigned char>(pending_[j]) < 0x40) ++j;
        }
        i = std::min(j + 1, pending_.size());
        continue;
      }
      ++i;
      if (c == '\x03') return true;
      if (!ready_) continue;  // keys before the prompt are lost
      if (c == '\r' || c == '\n') {
        submit();
      } else if (c == '\x7f' || c == '\b') {
        erase_last_character();
        draw();
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        input_.push_back(c);
        draw();
      }
    }
    pending_.erase(0, i);
    return false;
  }

  // Backspace removes the last character as a user sees it: a base with
  // the marks, variation selectors, skin tones and keycap after it, and a
  // sequence joined by U+200D, as the real program does.
  void erase_last_character() {
    auto pop = [this]() -> char32_t {
      std::size_t i = input_.size();
      while (i > 0 && (static_cast<unsigned char>(input_[i - 1]) & 0xC0) == 0x80) --i;
      if (i > 0) --i;
      const std::vector<std::string> one = split_chars(std::string_view(input_).substr(i));
      char32_t cp = one.empty() ? 0 : decode(one.front());
      input_.erase(i);
      return cp;
    };
    auto extends = [](char32_t cp) {
      return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
             cp == 0x20E3 || cp == 0x200D || (cp >= 0xE0020 && cp <= 0xE007F);
    };
    while (!input_.empty()) {
      const char32_t cp = pop();
      if (extends(cp)) continue;
      // A joiner before this one joins it to the character before.
      if (input_.size() >= 3 && input_.compare(input_.size() - 3, 3, "\u200d") == 0) {
        input_.erase(input_.size() - 3);
        continue;
      }
      break;
    }
  }

  static char32_t decode(const std::string& ch) {
    auto b = static_cast<unsigned char>(ch[0]);
    if (b < 0x80 || ch.size() == 1) return b;
    char32_t cp = b & (ch.size() == 2 ? 0x1F : ch.size() == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < ch.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return cp;
  }

  // A whole paste has arrived: into the input box now, or after the lag.
  void end_paste() {
    std::string text;
    text.swap(paste_);
    const bool lags = paste_lag_ms_ > 0 && (lagged_pastes_ < 0 || pastes_ < lagged_pastes_);
    ++pastes_;
    if (lags) {
      lagged_.emplace_back(std::move(text), Clock::now() + std::chrono::milliseconds(paste_lag_ms_));
      return;
    }
    input_ += text;
    if (ready_) draw();
  }

  void land_lagged_pastes() {
    bool landed = false;
    while (!lagged_.empty() && Clock::now() >= lagged_.front().second) {
      input_ += lagged_.front().first;
      lagged_.erase(lagged_.begin());
      landed = true;
    }
    if (landed && ready_) draw();
  }

  void submit() {
    if (input_.empty() || ignore_enter_) return;
    if (working()) {
      queued_.push_back(input_);
    } else {
      begin(input_);
    }
    input_.clear();
    // Busy a while before it shows the prompt taken.
    if (submit_pause_ms_ > 0) ::usleep(static_cast<useconds_t>(submit_pause_ms_) * 1000);
    draw();
  }

  // Starts answering `message`; the submit log gets it now.
  void begin(const std::string& message) {
    std::string record = std::to_string(message.size()) + ":" + message + "\n";
    append_file(env("FAKE_OPENCODE_SUBMIT_LOG"), record);
    exchanges_.push_back(Exchange{message, {}, {}, 0});
    started_ = Clock::now();
    next_frame_ = started_ + std::chrono::milliseconds(frame_ms_);
  }

  void step_work() {
    Exchange& x = exchanges_.back();
    if (x.spinner < spinner_frames_) {
      ++x.spinner;
      next_frame_ = Clock::now() + std::chrono::milliseconds(frame_ms_);
      draw();
      return;
    }
    std::string words = reversed_words(x.message);
    if (x.answer.empty() && !cjk_ && (answer_pause_ms_ > 0 || !answer_gate_.empty())) {
      // The first half of the answer, then nothing for a while.
      const std::size_t half = words.find(' ', words.size() / 2);
      x.answer = {"FAKE-ANSWER: " + words.substr(0, half)};
      x.halfway = true;
      draw();
      if (!answer_gate_.empty()) {
        // Opening blocks until the test opens its end; its close ends the read.
        int fd = ::open(answer_gate_.c_str(), O_RDONLY | O_CLOEXEC);
        char b[64];
        while (fd >= 0) {
          const ssize_t n = ::read(fd, b, sizeof b);
          if (n > 0 || (n < 0 && errno == EINTR)) continue;
          ::close(fd);
          break;
        }
      }
      next_frame_ = Clock::now() + std::chrono::milliseconds(answer_pause_ms_);
      return;
    }
    x.halfway = false;
    if (cjk_) {
      x.answer = {"答案：" + words + "你好世界", "第二行，中文回答。"};
    } else {
      x.answer = {"FAKE-ANSWER: " + words};
    }
    std::string fixed = turn_duration(answered_++);
    if (!fixed.empty()) {
      x.duration = fixed;
    } else {
      x.duration = written_duration(Clock::now() - started_);
    }
    if (!queued_.empty()) {
      begin(queued_.front());
      queued_.erase(queued_.begin());
    }
    draw();
    if (std::string mark = env("FAKE_OPENCODE_STRAY_MARK"); !mark.empty()) out("\x1b[31;100H" + mark);
  }

  // A turn's time as the real program writes it in the footer: "535ms"
  // under a second, "2.3s" under a minute, "1m 5s" under an hour.
  static std::string written_duration(Clock::duration took) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    char buf[48];
    if (ms < 1000) {
      std::snprintf(buf, sizeof buf, "%lldms", ms);
    } else if (ms < 60000) {
      std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(ms) / 1000.0);
    } else {
      std::snprintf(buf, sizeof buf, "%lldm %llds", ms / 60000, ms % 60000 / 1000);
    }
    return buf;
  }

  // The footer's duration text of the `turn`th answer (from 0), or empty
  // when it is to be measured.
  static std::string turn_duration(std::size_t turn) {
    std::vector<std::string> texts;
    std::stringstream list(env("FAKE_OPENCODE_DURATION"));
    for (std::string text; std::getline(list, text, ',');) texts.push_back(text);
    if (texts.empty()) return {};
    return texts[std::min(turn, texts.size() - 1)];
  }

  std::vector<std::string> transcript() const {
    static const char* kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴"};
    std::vector<std::string> rows;
    for (const Exchange& x : exchanges_) {
      rows.emplace_back("");
      rows.emplace_back("  ┃");
      for (const std::string& line : split_lines(x.message)) {
        for (const std::string& r : wrap(line, 100)) rows.push_back("  ┃  " + r);
      }
      rows.emplace_back("  ┃");
      rows.emplace_back("");
      // The footer names the agent and model while the answer is under way,
      // and gets the turn's duration once it is done.
      if (x.answer.empty()) {
        rows.push_back(std::string("     ") + kSpinner[x.spinner % 6] + " Thinking...");
        rows.emplace_back("");
        rows.push_back(x.footer_erased ? "" : "     ▣  Build · fake-model");
      } else if (x.halfway) {
        for (const std::string& line : x.answer) {
          for (const std::string& r : wrap(line, 100)) rows.push_back("     " + r);
        }
        rows.emplace_back("");
        rows.push_back(x.footer_erased ? "" : "     ▣  Build · fake-model");
      } else {
        const std::string footer = x.footer_erased ? "" : "     ▣  Build · fake-model · " + x.duration;
        if (answer_below_footer_) {
          rows.push_back(footer);
          rows.emplace_back("");
        }
        for (const std::string& line : x.answer) {
          for (const std::string& r : wrap(line, 100)) rows.push_back("     " + r);
        }
        if (!answer_below_footer_) {
          rows.emplace_back("");
          rows.push_back(footer);
        }
      }
    }
    for (const std::string& message : queued_) {
      rows.emplace_back("");
      rows.emplace_back("  ┃");
      for (const std::string& line : split_lines(message)) {
        for (const std::string& r : wrap(line, 100)) rows.push_back("  ┃  " + r);
      }
      rows.emplace_back("  ┃");
      rows.emplace_back("  ┃  QUEUED");
      rows.emplace_back("  ┃");
    }
    return rows;
  }

  void draw() {
    std::vector<std::string> screen(kRows);
    // Before the first prompt the input box stands in the middle of the
    // screen, as the real program draws it; then at the bottom.
    const bool home = exchanges_.empty();
    const std::string indent(home ? 23 : 2, ' ');
    const int top = home ? 19 : 33;
    const int width = home ? 75 : 110;
    if (home) {
      screen[14] = std::string(41, ' ') + "FAKE OPENCODE";
    } else {
      std::vector<std::string> rows = transcript();
      std::size_t first = rows.size() > kTranscriptRows ? rows.size() - kTranscriptRows : 0;
      for (std::size_t i = first; i < rows.size(); ++i) screen[i - first] = rows[i];
    }
    std::string shown = input_;
    for (char& c : shown) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    std::string prompt = shown.empty() ? "Ask anything… \"Fix a TODO in the codebase\"" : shown;
    std::vector<std::string> prompt_rows = wrap(prompt, width);
    screen[top] = indent + "┃";
    screen[top + 1] = indent + "┃  " + prompt_rows.back();
    screen[top + 2] = indent + "┃";
    screen[top + 3] = indent + "┃  Build · fake-model Fake";
    std::string bottom = indent + "╹";
    for (int i = 0; i < width; ++i) bottom += "▀";
    screen[top + 4] = bottom;
    // While a turn is under way the hint row says how to interrupt it.
    screen[top + 5] = working() ? "   ⬝⬝⬝⬝⬝⬝⬝⬝  esc interrupt                  ctrl+p commands"
                                : "   " + cwd_ + "                  ctrl+p commands";
    const std::string cursor = "\x1b[" + std::to_string(top + 2) + ";" + std::to_string(indent.size() + 4) + "H";

    std::string frame = "\x1b[?2026h\x1b[?25l";
    if (changed_cells_) {
      frame += changed_cells_frame(screen);
      frame += cursor + "\x1b[?2026l";
      out(frame);
      return;
    }
    for (int r = 0; r < kRows; ++r) {
      // Each row is erased whole before it is drawn: a wide character covers
      // two cells, and the cell it skips must not keep an older frame's text.
      frame += "\x1b[" + std::to_string(r + 1) + ";1H\x1b[2K\x1b[38;5;15m\x1b[49m";
      frame += screen[static_cast<std::size_t>(r)];
      frame += "\x1b[0m";
    }
    frame += cursor + "\x1b[?2026l";
    out(frame);
  }

  // The cells of a row as a terminal shows them: one character per cell, a
  // wide character followed by an empty cell for its right half.
  static std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    for (const std::string& ch : split_chars(row)) {
      cells.push_back(ch);
      if (columns_of(ch) == 2) cells.emplace_back();
    }
    cells.resize(kCols, " ");
    return cells;
  }

  // Draws only the cells that differ from the previous frame, each run of
  // them after a cursor move. As OpenCode does, a wide character is placed
  // on its own (the cursor moved to it, and to the cell after it) and its
  // right half is never written: whatever an earlier frame had there is left
  // to the terminal, which gives that cell to the wide character.
  std::string changed_cells_frame(const std::vector<std::string>& screen) {
    std::string frame;
    const bool first = shown_.empty();
    if (first) shown_.assign(kRows, std::vector<std::string>(kCols, " "));
    for (int r = 0; r < kRows; ++r) {
      std::vector<std::string> cells = cells_of(screen[static_cast<std::size_t>(r)]);
      std::vector<std::string>& old = shown_[static_cast<std::size_t>(r)];
      bool placed = false;
      for (int c = 0; c < kCols; ++c) {
        const std::string& cell = cells[static_cast<std::size_t>(c)];
        if (cell.empty()) continue;  // a right half: drawn with its character
        if (cell == old[static_cast<std::size_t>(c)] && !first) {
          placed = false;
          continue;
        }
        const bool wide = columns_of(cell) == 2;
        if (!placed || wide) frame += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
        frame += cell;
        placed = !wide;
      }
      old = std::move(cells);
    }
    return frame;
  }

  void out(std::string_view s) { write_all(1, s); }

  const bool cjk_;
  const bool ignore_signals_;
  const bool changed_cells_;
  const bool ignore_enter_;
  const bool answer_below_footer_;
  const int paste_lag_ms_;
  const int submit_pause_ms_;
  const int lagged_pastes_;
  const int frame_ms_;
  const int spinner_frames_;
  const int answer_pause_ms_;
  const std::string answer_gate_;
  std::string cwd_;
  bool ready_ = false;
  Clock::time_point ready_at_;
  Clock::time_point started_;
  Clock::time_point next_frame_;
  bool in_paste_ = false;
  std::string paste_;  // the paste being received
  int pastes_ = 0;     // pastes received so far
  std::vector<std::pair<std::string, Clock::time_point>> lagged_;  // pastes on their way to the input box
  std::vector<std::vector<std::string>> shown_;  // cells on screen (changed_cells)
  std::string pending_;
  std::string input_;
  std::vector<Exchange> exchanges_;
  std::size_t answered_ = 0;  // answers given so far
  std::vector<std::string> queued_;  // submitted while an answer was under way
};

}  // namespace

int main() {
  Fake fake;
  int code = fake.run();
  write_all(1, "\x1b[?2004l\x1b[?1049l\x1b[?25h");
  return code;
}
