// Every time limit and poll interval of the system, in one place, with the
// values the program runs with. Tests may install scaled copies
// (`set_timings_for_testing`); the program never does. Thread-safe: readers
// get a copy.
#pragma once

#include <chrono>

namespace quorvane {

using Millis = std::chrono::milliseconds;

// X(name, milliseconds): add new limits here, grouped by the code that uses them.
#define QUORVANE_TIMINGS(X)                                                     \
  /* child processes */                                                         \
  X(kill_grace, 3000)              /* SIGTERM to SIGKILL when none is given */  \
  X(executable_lookup, 5000)       /* which / lookups */                        \
  X(version_probe, 8000)           /* <tool> --version */                       \
  X(environment_probe, 25000)      /* login-shell environment report */         \
  X(active_node_version, 5000)     /* node -v through the login shell */        \
  X(headless_run, 600000)          /* one headless agent run */                 \
  X(install_task, 900000)          /* install and update tasks */               \
  X(node_default_switch, 60000)    /* nvm alias default */                      \
  /* environment setup */                                                       \
  X(install_stop_grace, 5000)      /* timed-out task: SIGTERM to SIGKILL */     \
  X(install_stop_check, 100)       /* a running task looks for a stop request */ \
  X(node_index_request, 8000)      /* release index: connect and idle limit */ \
  X(node_index_wait, 10000)        /* release index: whole download */         \
  /* agent tools */                                                             \
  X(discovery_cache, 60000)        /* a detection scan answers unforced calls */ \
  /* OpenCode session and terminal */                                           \
  X(wait_step, 250)                /* sleep-and-poll step */                    \
  X(opencode_startup, 40000)       /* until the TUI takes input */              \
  X(paste_echo, 10000)             /* until a paste is echoed */                \
  X(paste_echo_longest, 30000)     /* that wait on the clock, stalls included */ \
  X(paste_write, 10000)            /* one paste write */                        \
  X(paste_enter_delay, 300)        /* paste to the Enter key */                 \
  X(prompt_enter_again, 1000)      /* a paste left in the input: Enter again */ \
  X(redraw_wait, 1500)             /* a whole new frame before a paste */       \
  X(pty_read_poll, 200)            /* reader's pause after a failed poll */     \
  X(shutdown_first, 6000)          /* after the hang-up */                      \
  X(shutdown_second, 500)          /* SIGTERM to SIGKILL */                     \
  X(shutdown_last, 3000)           /* after SIGKILL */                          \
  X(stop_to_kill, 3000)            /* stop request to SIGKILL of a headless run */ \
  /* commands */                                                                \
  X(runner_poll, 250)              /* screen feed and settle check */           \
  X(answer_settle, 4500)           /* screen unchanged this long */            \
  X(answer_minimum, 3000)          /* never cut an answer earlier */            \
  X(answer_maximum, 600000)        /* give up on an answer */                   \
  /* approvals and pairing */                                                   \
  X(approval_ttl, 300000)          /* pending approvals are listed this long */ \
  X(pairing_code_lifetime, 600000) /* six-digit code */                         \
  X(request_clock_skew, 120000)    /* timestamp window */                       \
  X(nonce_window, 120000)          /* a nonce is remembered this long */        \
  /* agent service */                                                           \
  X(service_accept_wait, 1000)     /* loop check of a child it cannot watch */  \
  X(folder_look, 2000)             /* the owner's look that its folder is still there */ \
  X(ended_service_hold, 10000)     /* a start: until what an ended service left holding the folder lets go */ \
  X(socket_request_line, 120000)   /* whole request line on agent.sock */       \
  X(service_reply_margin, 500)     /* a request's answer on its way to the caller */ \
  X(attach_poll, 20)               /* attach stream: input poll and output check */ \
  X(attach_reply, 10000)           /* attach client: the service's reply line */ \
  X(mdns_retry_first, 250)         /* mDNS: first wait before reaching the bus again */ \
  X(mdns_retry_most, 5000)         /* mDNS: longest wait between those tries */ \
  /* command-line front end */                                                  \
  X(cli_status_request, 5000)      /* {"cmd":"status"} */                       \
  X(cli_start_request, 90000)      /* {"cmd":"start"} to a standing-by service */ \
  X(cli_send_request, 60000)       /* {"cmd":"send"} */                         \
  X(cli_stop_request, 30000)       /* {"cmd":"stop"} */                         \
  X(cli_start_wait, 60000)         /* until a running session is reported */    \
  X(cli_stop_wait, 20000)          /* until "exited" is recorded */             \
  X(cli_poll, 200)                 /* between polls of those waits */           \
  X(http_head, 30000)              /* receive a request head */                 \
  X(http_request, 60000)           /* receive a whole request */                \
  X(http_reply, 30000)             /* send one reply */                         \
  X(http_linger, 2000)             /* drain a peer's leftovers after a reply */ \
  X(http_untrusted_body, 5000)     /* receive a body without a valid token */   \
  X(http_reserve_head, 2000)       /* a reserve place shows its token */        \
  /* desktop core */                                                            \
  X(status_probe_fast, 200)        /* first status polls */                     \
  X(status_probe, 2000)            /* status polls once online */               \
  X(stop_request, 5000)            /* {"cmd":"stop"} on the local socket */     \
  X(status_probe_request, 3000)    /* one GET /api/status, whole request */    \
  X(agent_thread_join, 15000)      /* service thread end after a stop */        \
  X(model_list_request, 15000)     /* a vendor's model list, whole request */   \
  X(ui_refresh, 5000)              /* status, pairing, conversations */         \
  X(ui_terminals, 2000)            /* terminal output refresh */                \
  X(ui_active_conversation, 700)   /* busy conversation refresh */       \
  X(ui_copied, 1500)               /* "copied" mark after copying a code */ \
  X(ui_wizard_complete, 1400)      /* setup ends after a phone pairs */

struct Timings {
#define QUORVANE_TIMING_FIELD(name, ms) Millis name{ms};
  QUORVANE_TIMINGS(QUORVANE_TIMING_FIELD)
#undef QUORVANE_TIMING_FIELD

  /// A copy with every value multiplied by `factor` (at least 1 ms each).
  Timings scaled(double factor) const;
};

/// The limits in force.
Timings timings();
/// Test seam: replaces the limits in force.
void set_timings_for_testing(const Timings& t);

}  // namespace quorvane
