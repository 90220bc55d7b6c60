// Server-selection assistant of the speech client library: one background
// thread that fetches the list of recognition servers from seed addresses,
// measures each server with timed ping exchanges, ranks them, checks whether
// the best one speaks the compact protocol on the extend port, and hands the
// choice to the configurations through a callback. It does one pass each
// time a session begins (mast_request_check) and waits in between.
//
// The thread takes its lifecycle from platform::RestartableThread
// (platform/foundation/restartable_thread.h), which decides every order of
// start, request, halt, resume and stop from any threads: a resume during a
// halt starts the thread again once the halt has ended, concurrent stops
// all return once the thread has ended, and a callback that stops the
// assistant on its own thread ends the thread after the callback returns
// (the assistant is then freed there, and the thread touches nothing of it
// again). A stop's interrupt aborts the assistant's transport, so a probe or
// a login under way is abandoned; a new run clears the abort. The thread
// counts itself among the library's threads (isp_thread.h), and a stop of
// the process's owners reaches it through VSPStopThreads.
//
// Threads: the assistant thread and the recognition workers share the server
// table and the ranking under the assistant mutex; flags crossing threads are
// atomics; a request and its wake are handed over, and taken, under one
// lock, so a wake left pending is a request not yet served. Any thread may
// call what follows; none of these calls waits for a
// stop but vsc_assist_stop and vsc_assist_halt, which hold no lock while they
// wait, so a callback may call any of the others.
#pragma once

#include <cstdint>

#include "speech/vsc/sessions/conf_inst.h"

#define MAST_MAX_SERVERS 32
#define MAST_PINGS 4
#define MAST_LIST_REFRESH_S 172800
#define MAST_FULL_PROBE_S 43200
#define MAST_REPROBE_S 600
#define MAST_THIN_CHECK_S 43200
#define MAST_EXTEND_PORT 1028
#define MAST_LOCK_MS 15000

typedef void (*mast_best_server_fn)(const char* address, int port);
// How the assistant logs in with its configuration, over its own transport;
// installed by the public calls. None: no login.
struct vsc_transport;
typedef int (*mast_login_fn)(conf_inst* conf, const attrib_item* params, int count, vsc_transport* transport);

// Starts the assistant and its thread; nothing when one is started.
int vsc_assist_start(mast_best_server_fn callback, conf_inst* conf, const attrib_item* params, int count);
// Ends the thread (returns once it has ended; on the thread itself only
// asks) and frees the assistant.
void vsc_assist_stop();
// Ends the thread, abandoning a probe or a login under way, and returns once
// it has ended. The assistant keeps its table and stays started without a
// thread (requests are refused and stay pending) until vsc_assist_resume or
// vsc_assist_stop.
void vsc_assist_halt();
// Starts the thread of a halted assistant again (it logs in and serves
// requests as after its start), once a halt under way has ended; nothing
// when its thread runs. -1 when the system refused a thread.
int vsc_assist_resume();
// Marks a pass as pending and wakes the thread.
void mast_request_check();
// For tests: called on the thread that stops the assistant's thread (its
// run's interrupt) once it has asked the thread to end, before it waits for
// that end. None by default.
typedef void (*vsc_assist_stop_hook)();
void vsc_assist_set_stop_hook(vsc_assist_stop_hook hook);
// 1 with a server in address (16 bytes) and the port to use, else 0.
int mast_get_next_best_svc(char* address, int* port);
void mast_report_invalid_svc(const char* address, int port);
int mast_need_server_lookup(conf_inst* conf);

// Settings: the port of the list, ping and ordinary requests (80), the
// built-in seed servers (a comma-separated list of dotted addresses; none
// restores the defaults) and the login.
void mast_set_service_port(int port);
void mast_set_seed_servers(const char* addresses);
void mast_set_login(mast_login_fn login);

// For tests and diagnostics: the ranked addresses, best first, comma-separated.
int mast_ranking(char* out, int size);
// For tests and diagnostics: the passes the started assistant has begun (0
// when none is started). A pass that begins after a request serves it.
int mast_passes();
// Parses a server-list response into addresses (at most MAST_MAX_SERVERS),
// taken as the assistant takes them; only dotted IPv4 addresses count. The
// extend port is written when the text announces one. -1 when the text holds
// no valid list.
int mast_parse_server_list(const char* text, char addresses[][16], int* area_codes, int* extend_port);
