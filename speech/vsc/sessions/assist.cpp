#include "speech/vsc/sessions/assist.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/foundation/restartable_thread.h"
#include "speech/vsc/port/logger.h"
#include "speech/vsc/protocol/transport.h"
#include "speech/vsc/sessions/conf.h"

namespace {

struct mast_server {
    int probed;
    int invalid;
    uint32_t speed;
    int area;
    char address[16];
};

const char* const kDefaultSeeds = "192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5";

// Settings, changed between runs of the assistant.
std::mutex g_settings_mutex;
int g_service_port = 80;  // guarded by g_settings_mutex
// Guarded by g_settings_mutex; never destroyed (the thread may outlive exit).
std::string& g_seeds = *new std::string(kDefaultSeeds);
std::atomic<mast_login_fn> g_login{nullptr};

int service_port() {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    return g_service_port;
}

using Run = platform::RestartableThread::Run;

// The assistant. Fields its thread alone uses are plain (one run of the
// thread at a time: a run starts after the last one has ended); what other
// threads read or write is atomic or under `mutex` (table, ranking, resolved
// address, extend port, handed-out and reported ports).
struct Assistant {
    ~Assistant();

    conf_inst* conf = nullptr;
    std::vector<attrib_item> params;
    mast_best_server_fn callback = nullptr;
    std::atomic<int> pending{0};
    std::atomic<int> passes{0};
    // Shared with the run's interrupt, which may outlive the assistant.
    std::shared_ptr<vsc_transport> transport_holder;
    vsc_transport* transport = nullptr;
    ispmutex* mutex = nullptr;
    // Ended first when the assistant goes (or, when it goes on the thread
    // itself, released so that the body returns without touching it).
    std::unique_ptr<platform::RestartableThread> thread;

    mast_server* table[MAST_MAX_SERVERS] = {};  // under mutex
    int table_count = 0;
    std::vector<mast_server*> ranking;   // under mutex, fastest first
    char resolved[16] = "";              // under mutex
    int extend_port = MAST_EXTEND_PORT;  // under mutex
    std::atomic<int> thin{1};
    int handed_port = 0;          // under mutex
    int invalid_report_port = 0;  // under mutex
    std::atomic<int> thin_requested{0}, invalid_reported{0};
    int login_done = 0;
    uint32_t last_fetch = 0, last_probe = 0, last_reprobe = 0, last_thin = 0;
    int thin_checked = 0;
    int fetched = 0, probed = 0;
    int pass_count = 0;
};

Assistant::~Assistant() {
    thread.reset();
    if (transport) disconnect_server(transport);
    for (int i = 0; i < table_count; ++i) free(table[i]);
    ispmutex_destroy(mutex);
}

// The started assistant, read and replaced under g_live_mutex, which is held
// for that alone, and for a request and its wake (taken together under it by
// the thread), before the thread's own lock, never the other way: callers
// take a reference and use it without the lock, so
// none of the calls below (nor a callback on the assistant's thread that
// makes them) waits for a stop, and a stop never frees what they use. Never
// destroyed: the thread may outlive exit.
std::mutex g_live_mutex;
std::shared_ptr<Assistant>& g_assistant = *new std::shared_ptr<Assistant>;  // guarded by g_live_mutex
std::atomic<vsc_assist_stop_hook> g_stop_hook{nullptr};

std::shared_ptr<Assistant> live() {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    return g_assistant;
}

// Asked on the assistant's thread, which alone runs the passes.
bool stopping() {
    Run* run = Run::current();
    return run != nullptr && run->stopping();
}

// After a call that can destroy the assistant (its callback): the body
// returns at once without touching it when this is true.
bool released() {
    Run* run = Run::current();
    return run != nullptr && run->released();
}

uint32_t now_s() { return vsp_tick_ms() / 1000; }

class Locked {
public:
    explicit Locked(ispmutex* m) : m_(m), ok_(ispmutex_acquire(m, MAST_LOCK_MS) == 0) {}
    ~Locked() {
        if (ok_) ispmutex_release(m_);
    }
    bool ok() const { return ok_; }

private:
    ispmutex* m_;
    bool ok_;
};

bool is_ipv4(const char* text) {
    struct in_addr addr;
    return inet_pton(AF_INET, text, &addr) == 1;
}

int area_code(const char* name) {
    if (vsp_stricmp(name, "hf") == 0) return 1;
    if (vsp_stricmp(name, "bj") == 0) return 2;
    return 0;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep, size_t max) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() < max) {
        size_t next = s.find(sep, pos);
        std::string piece = trimmed(s.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (!piece.empty()) out.push_back(piece);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return out;
}

// ---- exchanges -------------------------------------------------------------

std::string build_request(const char* line, const char* host, const std::string& extra, bool keep_alive,
                          const std::string& body) {
    std::string r = std::string(line) + " HTTP/1.1\r\n";
    if (host) r += std::string("Host:") + host + "\r\n";
    if (!extra.empty()) r += extra + "\r\n";
    if (keep_alive) r += "Connection: Keep-Alive\r\n";
    return r + "\r\n" + body;
}

int connect_to(Assistant* a, const char* address, int port, const char* op) {
    int ret = connect_server_async(a->transport, address, port);
    if (ret != 0 && ret != VSP_ERR_TIME_OUT) {
        logger_error("%s | Failed to connect to server %s:%d,ret = [%d].", op, address, port, ret);
        return ret;
    }
    for (int i = 0; i < 100 && !stopping(); ++i) {
        ret = connect_server_check(a->transport, 100);
        if (ret != VSP_ERR_TIME_OUT) break;
    }
    return ret;
}

int send_recv_packet(Assistant* a, const std::string& request, char* response, int* length) {
    int ret = send_message(a->transport, request.data(), (int)request.size());
    if (ret != 0) {
        logger_error("send_recv_packet | Failed to send message to server, ret = [%d]", ret);
        return ret;
    }
    uint32_t start = vsp_tick_ms();
    int got_total = 0;
    ret = VSP_ERR_TIME_OUT;
    while (!stopping() && vsp_tick_ms() - start < (uint32_t)a->transport->timeout.load()) {
        int got = 0;
        ret = recv_message(a->transport, response, got_total, 1023, &got);
        got_total += got;
        if (ret != VSP_ERR_TIME_OUT) break;
    }
    if (ret == 0) {
        response[got_total] = '\0';
        *length = got_total;
        return 0;
    }
    logger_error("send_recv_packet | Failed to recv message from server,ret = [%d]", ret);
    return ret;
}

// ---- the server table ------------------------------------------------------

void rebuild_ranking_locked(Assistant* a, int* unprobed) {
    a->ranking.clear();
    int left = 0;
    for (int i = 0; i < a->table_count; ++i) {
        mast_server* s = a->table[i];
        if (!s->probed) {
            ++left;
            continue;
        }
        auto it = a->ranking.begin();
        while (it != a->ranking.end() && (*it)->speed >= s->speed) ++it;
        a->ranking.insert(it, s);
    }
    if (unprobed) *unprobed = left;
}

int sort_best_server(Assistant* a, mast_server** fresh, int fresh_count) {
    Locked lock(a->mutex);
    if (!lock.ok()) return 0;
    if (fresh) {
        for (int i = 0; i < a->table_count; ++i) {
            bool kept = false;
            for (int j = 0; j < fresh_count; ++j) kept = kept || fresh[j] == a->table[i];
            if (!kept) {
                logger_info("sort_best_server| free invalid server: %s", a->table[i]->address);
                free(a->table[i]);
            }
        }
        for (int j = 0; j < fresh_count; ++j) a->table[j] = fresh[j];
        a->table_count = fresh_count;
    }
    int unprobed = 0;
    rebuild_ranking_locked(a, &unprobed);
    return unprobed;
}

void parser_domain(Assistant* a) {
    conf_inst* c = a->conf;
    conf_server server;
    if (conf_server_copy(c, &server) != 0) return;
    if (!server.addr[0]) {
        // Looked up without the record's lock: a name lookup waits on the outside.
        char host[VSP_MAX_PATH], path[VSP_MAX_PATH], address[16];
        int port = -1;
        if (parse_url(c->server_url, host, &port, path) == 0 && host[0] && vsp_dns(host, address) == 0) {
            if (ispmutex_acquire(c->best_mutex, MAST_LOCK_MS) != 0) return;
            // A session that resolved it meanwhile has the last word.
            if (!c->server_addr[0]) vsp_strlcpy(c->server_addr, address, sizeof c->server_addr);
            vsp_strlcpy(server.addr, c->server_addr, sizeof server.addr);
            ispmutex_release(c->best_mutex);
            logger_info("parser_domain| get server ip %s from server url %s", address, c->server_url);
        } else {
            logger_warning("parser_domain| resolve server url %s failed.", c->server_url);
        }
    }
    Locked lock(a->mutex);
    if (lock.ok() && server.addr[0]) vsp_strlcpy(a->resolved, server.addr, sizeof a->resolved);
}

std::vector<std::string> seed_list(Assistant* a) {
    std::vector<std::string> seeds;
    auto add = [&](const std::string& s) {
        if (!s.empty() && seeds.size() < MAST_MAX_SERVERS && std::find(seeds.begin(), seeds.end(), s) == seeds.end())
            seeds.push_back(s);
    };
    {
        Locked lock(a->mutex);
        if (!lock.ok()) return seeds;
        if (a->resolved[0] && a->table_count == 0) {
            auto* s = static_cast<mast_server*>(calloc(1, sizeof(mast_server)));
            if (s) {
                vsp_strlcpy(s->address, a->resolved, sizeof s->address);
                a->table[a->table_count++] = s;
            }
        }
        add(a->resolved);
        for (int i = 0; i < a->table_count; ++i) add(a->table[i]->address);
    }
    std::string builtin;
    {
        std::lock_guard<std::mutex> lock(g_settings_mutex);
        builtin = g_seeds;
    }
    for (const std::string& s : split(builtin, ',', MAST_MAX_SERVERS)) add(s);
    return seeds;
}

void enum_server(Assistant* a) {
    int saved_timeout = a->transport->timeout.load();
    a->transport->timeout.store(10000);
    bool unresolved;
    {
        Locked lock(a->mutex);
        unresolved = lock.ok() && !a->resolved[0];
    }
    if (unresolved) parser_domain(a);
    int port = service_port();
    char response[1024];
    for (const std::string& seed : seed_list(a)) {
        if (stopping()) break;
        int length = 0;
        int ret = connect_to(a, seed.c_str(), port, "enum_server");
        if (ret == 0)
            ret = send_recv_packet(a, build_request("GET /ServerList.txt", seed.c_str(), "", false, ""), response,
                                   &length);
        disconnect_server(a->transport);
        if (ret != 0) {
            logger_error("enum_server | Failed to send_recv_packet server %s,ret = [%d],retry %d ...", seed.c_str(),
                         ret, 0);
            continue;
        }
        char addresses[MAST_MAX_SERVERS][16];
        int areas[MAST_MAX_SERVERS];
        int extend = -1;
        int count = mast_parse_server_list(response, addresses, areas, &extend);
        if (count <= 0) {
            logger_error("enum_server| server list is empty!");
            continue;
        }
        mast_server* fresh[MAST_MAX_SERVERS];
        int fresh_count = 0;
        {
            Locked lock(a->mutex);
            if (!lock.ok()) break;
            if (extend > 0) a->extend_port = extend;
            for (int i = 0; i < count; ++i) {
                mast_server* s = nullptr;
                for (int j = 0; j < a->table_count && !s; ++j)
                    if (vsp_strcmp(a->table[j]->address, addresses[i]) == 0) s = a->table[j];
                if (!s) {
                    s = static_cast<mast_server*>(calloc(1, sizeof(mast_server)));
                    if (!s) continue;
                    vsp_strlcpy(s->address, addresses[i], sizeof s->address);
                    s->area = areas[i];
                }
                fresh[fresh_count++] = s;
            }
        }
        logger_info("enum_server| success!");
        sort_best_server(a, fresh, fresh_count);
        a->last_fetch = now_s();
        a->fetched = 1;
        break;
    }
    a->transport->timeout.store(saved_timeout);
}

// Probes one server with ping exchanges; the entry's fields change under the
// mutex.
void check_server(Assistant* a, mast_server* s) {
    int port = service_port();
    char address[16];
    {
        Locked lock(a->mutex);
        if (!lock.ok()) return;
        vsp_strlcpy(address, s->address, sizeof address);
    }
    std::string request =
        build_request("GET /Ping.txt", address, "Content-Type:text/plain\r\nContent-Length:10", true, "SpeedProbe");
    char response[1024];
    int ok = 0, last = 0;
    uint64_t total_ms = 0, bytes = 0;
    for (int i = 0; i < MAST_PINGS && !stopping(); ++i) {
        uint32_t start = vsp_tick_ms();
        int length = 0;
        int ret = connect_to(a, address, port, "check_server");
        if (ret != 0) {
            logger_error("check_server | Failed to connect to server %s,ret = [%d]", address, ret);
        } else if ((ret = send_recv_packet(a, request, response, &length)) != 0) {
            logger_error("check_server | Failed to send_recv_packet to server %s, ret = [%d]", address, ret);
        } else {
            uint32_t spent = vsp_tick_ms() - start;
            total_ms += spent;
            bytes += request.size() + (uint64_t)length;
            ++ok;
            logger_debug("check_server| server: %s, current time cost: %d", address, (int)spent);
        }
        last = ret;
        disconnect_server(a->transport);
        if (ret == 0) vsp_sleep_ms(10);
    }
    Locked lock(a->mutex);
    if (!lock.ok()) return;
    if (ok == 0) {
        s->speed = 0;
        s->probed = 0;
        logger_warning("check_server| send_recv_ping_packet failed, server=%s, ret=[%d]", address, last);
        return;
    }
    double effective = (2.0 * MAST_PINGS - ok) * (double)total_ms / ok;
    s->speed = effective <= 0 ? 4294967295u : (uint32_t)((double)bytes * 1000.0 / effective);
    s->probed = 1;
    logger_info("check_server| server: %s, speed: %d, byte_trans: %d", address, (int)s->speed, (int)bytes);
}

std::vector<mast_server*> table_copy(Assistant* a, bool unprobed_only) {
    std::vector<mast_server*> out;
    Locked lock(a->mutex);
    if (!lock.ok()) return out;
    for (int i = 0; i < a->table_count; ++i)
        if (!unprobed_only || !a->table[i]->probed) out.push_back(a->table[i]);
    return out;
}

void get_best_svc(Assistant* a) {
    for (mast_server* s : table_copy(a, false)) {
        if (stopping()) break;
        check_server(a, s);
    }
    if (sort_best_server(a, nullptr, 0) > 0) a->pending.store(1);
    a->last_probe = a->last_reprobe = now_s();
    a->probed = 1;
}

int check_invalid_server(Assistant* a) {
    std::vector<mast_server*> unprobed = table_copy(a, true);
    int left = 0;
    bool any = false;
    for (mast_server* s : unprobed) {
        if (stopping()) break;
        check_server(a, s);
        any = true;
    }
    if (any) left = sort_best_server(a, nullptr, 0);
    a->last_reprobe = now_s();
    a->invalid_reported.store(0);
    return left;
}

bool check_server_port(Assistant* a, const char* address, int port) {
    char response[1024];
    int length = 0;
    int ret = connect_to(a, address, port, "check_server_port");
    if (ret != 0) {
        logger_error("check_server_port | Failed to connect to server %s:%d,ret = [%d]", address, port, ret);
    } else {
        std::string body = "ver=VSSP+0%2E9&sub=iat&cmd=sse&cver=3%2E0%2E0%2E1016&key=00";
        ret = send_recv_packet(a,
                               build_request("POST /index.htm", nullptr,
                                             "CT:text/plain\r\nCL:" + std::to_string(body.size()), false, body),
                               response, &length);
        if (ret != 0)
            logger_error("check_server_port | Failed to send_recv_packet to server %s:%d, ret = [%d]", address, port,
                         ret);
        else
            logger_info("check_server_port| server %s support thin_prot OK!", address);
    }
    disconnect_server(a->transport);
    return ret == 0;
}

void check_thin_prot(Assistant* a) {
    std::vector<std::string> candidates;
    int port = MAST_EXTEND_PORT;
    {
        Locked lock(a->mutex);
        if (!lock.ok()) return;
        port = a->extend_port;
        if (!a->ranking.empty())
            candidates.push_back(a->ranking.front()->address);
        else
            for (int i = 0; i < a->table_count; ++i) candidates.push_back(a->table[i]->address);
    }
    bool ok = false;
    for (const std::string& c : candidates) {
        if (stopping() || ok) break;
        ok = check_server_port(a, c.c_str(), port);
    }
    a->thin.store(ok ? 1 : 0);
    a->thin_requested.store(0);
    if (!ok) logger_error("check_thin_prot| thin_prot check failed!.");
    a->last_thin = now_s();
    a->thin_checked = 1;
}

std::string first_ranked(Assistant* a) {
    Locked lock(a->mutex);
    return lock.ok() && !a->ranking.empty() ? std::string(a->ranking.front()->address) : std::string();
}

int chosen_port(Assistant* a) {
    Locked lock(a->mutex);
    return a->thin.load() ? a->extend_port : service_port();
}

// False when the callback let go of the assistant.
bool hand_out(Assistant* a, const std::string& server, int port) {
    {
        Locked lock(a->mutex);
        a->handed_port = port;
    }
    logger_info("Assistant| set best server %s:%d", server.empty() ? "null" : server.c_str(), port);
    if (a->callback) a->callback(server.empty() ? nullptr : server.c_str(), port);
    return !released();
}

void user_login(Assistant* a) {
    if (a->login_done || !a->conf->auth) return;
    a->login_done = 1;
    mast_login_fn login = g_login.load();
    if (!login) return;
    int ret = login(a->conf, a->params.data(), (int)a->params.size(), a->transport);
    if (ret != 0) logger_error("user_login| login failed, code is %d.", ret);
}

// False when a callback let go of the assistant.
bool run_pass(Assistant* a) {
    // Taken at the start, and set again only where work is left: a request
    // during the pass is never cleared by it (its wake runs another). Cleared
    // before the count moves, so a request made after a reader saw the count
    // is served by a pass the count has not seen.
    a->pending.store(0);
    a->passes.fetch_add(1);
    uint32_t now = now_s();
    if (!a->fetched || now - a->last_fetch >= MAST_LIST_REFRESH_S) enum_server(a);
    if (!a->fetched) {
        // A pause before the next request may try again; a stop ends it.
        for (int i = 0; i < 20 && !stopping(); ++i) vsp_sleep_ms(50);
        return true;
    }
    int thin_before = a->thin.load();
    std::string new_best;
    if (!a->probed || now_s() - a->last_probe >= MAST_FULL_PROBE_S) {
        std::string before = first_ranked(a);
        get_best_svc(a);
        std::string after = first_ranked(a);
        if (!stopping() && !after.empty()) {
            logger_info("Best server: %s", after.c_str());
            if (after != before) new_best = after;
        }
    }
    now = now_s();
    if (now - a->last_thin >= MAST_THIN_CHECK_S || a->thin_requested.load() ||
        (now - a->last_thin >= MAST_REPROBE_S && a->thin.load() == 0) || !a->thin_checked)
        check_thin_prot(a);
    int handed;
    {
        Locked lock(a->mutex);
        handed = a->handed_port;
    }
    bool thin_changed = a->thin.load() != thin_before;
    if ((!new_best.empty() || thin_changed || (a->thin.load() == 1 && handed == service_port())) && a->callback) {
        std::string server = new_best.empty() ? first_ranked(a) : new_best;
        if (!hand_out(a, server, chosen_port(a))) return false;
    }
    if (now_s() - a->last_reprobe >= MAST_REPROBE_S || a->invalid_reported.load()) {
        std::string before = first_ranked(a);
        int left = check_invalid_server(a);
        std::string after = first_ranked(a);
        if (!after.empty()) {
            int port = chosen_port(a);
            logger_info("Best server: %s:%d", after.c_str(), port);
            if (after != before && !hand_out(a, after, port)) return false;
        }
        if (left > 0 && a->pass_count < 4) {
            ++a->pass_count;
            a->pending.store(1);
        } else {
            a->pass_count = 0;
        }
    }
    return true;
}

// One run of the assistant's thread: the login, then a pass each time a
// request comes, until a stop.
void assist_body(Assistant* a, Run& run) {
    ispthread_counted counted;
    // A stop's interrupt abandons the exchange under way; a new run starts
    // with a transport that is not aborted.
    a->transport->abort.store(0);
    run.setInterrupt([transport = a->transport_holder] {
        transport->abort.store(1);
        if (vsc_assist_stop_hook hook = g_stop_hook.load()) hook();
    });
    if (conf_net_type(a->conf) != 1) parser_domain(a);
    user_login(a);
    // Without the search no request wakes it (mast_request_check): it waits
    // for its stop, as a thread that ended here would be left unjoined until
    // a stop that may never come before the process exits.
    if (!a->conf->search_best_url) logger_info("assist_worker| search best url flag is false, no pass will run.");
    while (!run.stopping()) {
        // The request that woke it is this pass's: taken with the flag,
        // under the lock it is handed over with (mast_request_check).
        bool requested;
        {
            std::lock_guard<std::mutex> live_lock(g_live_mutex);
            run.takeWake();
            requested = a->pending.load() != 0;
        }
        // A pass that leaves work undone stays pending for the next request,
        // it does not run again at once; a request during the pass is not
        // slept through (its wake is taken by the wait).
        if (requested) {
            if (!run_pass(a)) return;
            // A pass a stop cut short is done again by the next run.
            if (run.stopping()) a->pending.store(1);
        }
        if (run.stopping()) break;
        logger_verbose("suspend assist thread...");
        run.wait();
    }
}

}  // namespace

int mast_parse_server_list(const char* text, char addresses[][16], int* area_codes, int* extend_port) {
    if (!text) return -1;
    std::string s = text;
    size_t ep = s.find("extend-port:");
    if (ep != std::string::npos && extend_port) {
        int port = vsp_atoi(s.c_str() + ep + 12);
        if (port > 0 && port < 65536) *extend_port = port;
    }
    size_t sl = s.find("server-list:");
    if (sl == std::string::npos) {
        logger_error("enum_server| invalid response:\n %s", text);
        return -1;
    }
    std::string list = s.substr(sl + 12);
    size_t end = list.find_first_of("\r\n;");
    if (end != std::string::npos) list = list.substr(0, end);
    logger_info("enum_server| ip-list: %s", list.c_str());
    std::vector<std::string> areas = split(list, '|', MAST_MAX_SERVERS);
    if (areas.empty()) {
        logger_error("enum_server| invalid area list:\n %s", text);
        return -1;
    }
    int count = 0;
    for (auto area = areas.rbegin(); area != areas.rend(); ++area) {
        size_t dash = area->find('-');
        if (dash == std::string::npos || dash == 0) {
            logger_error("enum_server| invalid server list:\n %s", text);
            return -1;
        }
        std::vector<std::string> hosts = split(area->substr(dash + 1), ',', MAST_MAX_SERVERS);
        if (hosts.empty()) {
            logger_error("enum_server| invalid server list:\n %s", text);
            return -1;
        }
        int code = area_code(area->substr(0, dash).c_str());
        for (auto host = hosts.rbegin(); host != hosts.rend() && count < MAST_MAX_SERVERS; ++host) {
            // Only a dotted IPv4 address is ever connected to: a name or
            // anything else in the list is left out.
            if (host->size() > 15 || !is_ipv4(host->c_str())) {
                logger_warning("enum_server| not an address, ignored: %s", host->c_str());
                continue;
            }
            bool seen = false;
            for (int i = 0; i < count && !seen; ++i) seen = vsp_strcmp(addresses[i], host->c_str()) == 0;
            if (seen) continue;
            vsp_strlcpy(addresses[count], host->c_str(), 16);
            area_codes[count] = code;
            ++count;
        }
    }
    return count;
}

void mast_set_service_port(int port) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_service_port = port > 0 ? port : 80;
}

void mast_set_seed_servers(const char* addresses) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_seeds = addresses ? addresses : kDefaultSeeds;
}

void mast_set_login(mast_login_fn login) { g_login.store(login); }

int vsc_assist_start(mast_best_server_fn callback, conf_inst* conf, const attrib_item* params, int count) {
    logger_debug("vsc_assist_start | enter...");
    if (!conf) {
        logger_error("vsc_assist_start| invliad common config!");
        return -1;
    }
    // Made without the lock and, on every return, let go of after it: its
    // end may run a stop's interrupt, which may take the lock.
    std::shared_ptr<Assistant> a(new (std::nothrow) Assistant);
    if (!a) return -1;
    a->conf = conf;
    if (params && count > 0) a->params.assign(params, params + count);
    a->callback = callback;
    a->mutex = ispmutex_create();
    if (!a->mutex) {
        logger_error("vsc_assist_start| create mutex falied!");
        return -1;
    }
    a->transport = new_transport(conf->timeout);
    if (!a->transport) {
        logger_error("vsc_assist_start| create transport failed!");
        return -1;
    }
    a->transport_holder.reset(a->transport, release_transport);
    // Through this: checks released(). The best-server callback may stop the
    // assistant and drop its last reference on the thread; the body returns
    // without touching it once its run is released (hand_out).
    Assistant* self = a.get();
    a->thread =
        std::make_unique<platform::RestartableThread>("speech assist", [self](Run& run) { assist_body(self, run); });
    std::lock_guard<std::mutex> live_lock(g_live_mutex);
    if (g_assistant) return 0;
    if (!a->thread->start()) {
        logger_error("vsc_assist_start| create thread failed!");
        return -1;
    }
    g_assistant = std::move(a);
    logger_debug("vsc_assist_start | leave.");
    return 0;
}

void vsc_assist_stop() {
    logger_debug("vsc_assist_stop | enter...");
    std::shared_ptr<Assistant> a;
    {
        std::lock_guard<std::mutex> live_lock(g_live_mutex);
        a.swap(g_assistant);
    }
    if (!a) return;
    // Returns once the thread has ended (at once on the thread itself); the
    // assistant goes with the last reference, a halt under way may hold one.
    a->thread->close();
    a.reset();
    logger_debug("vsc_assist_stop | leave.");
}

void vsc_assist_halt() {
    if (std::shared_ptr<Assistant> a = live()) a->thread->close();
}

int vsc_assist_resume() {
    std::lock_guard<std::mutex> live_lock(g_live_mutex);
    if (!g_assistant) return 0;
    if (g_assistant->thread->start()) return 0;
    logger_error("vsc_assist_resume| create thread failed!");
    return -1;
}

void vsc_assist_set_stop_hook(vsc_assist_stop_hook hook) { g_stop_hook.store(hook); }

void mast_request_check() {
    std::lock_guard<std::mutex> live_lock(g_live_mutex);
    Assistant* a = g_assistant.get();
    // Without the search no pass runs: nothing to wake.
    if (!a || !a->conf->search_best_url) return;
    a->pending.store(1);
    // Refused while halted: the pass waits for the resume.
    a->thread->wake();
}

int mast_get_next_best_svc(char* address, int* port) {
    std::shared_ptr<Assistant> a = live();
    if (!a || !address || !port) return 0;
    Locked lock(a->mutex);
    if (!lock.ok()) return 0;
    const char* found = nullptr;
    if (a->ranking.empty()) {
        mast_server* resolved = nullptr;
        for (int i = 0; i < a->table_count; ++i)
            if (vsp_strcmp(a->table[i]->address, a->resolved) == 0) resolved = a->table[i];
        if (!a->resolved[0] || (resolved && resolved->invalid)) {
            mast_server* best = nullptr;
            for (int i = 0; i < a->table_count; ++i)
                if (!a->table[i]->invalid && (!best || a->table[i]->speed >= best->speed)) best = a->table[i];
            if (best) found = best->address;
        } else {
            found = a->resolved;
        }
    } else {
        found = a->ranking.front()->address;
    }
    if (!found) {
        logger_verbose("mast_get_next_best_svc| leave, not found valid server.");
        return 0;
    }
    vsp_strlcpy(address, found, 16);
    if (a->invalid_report_port == a->extend_port) *port = service_port();
    a->handed_port = *port;
    logger_verbose("mast_get_next_best_svc| leave, found valid server %s:%d.", address, *port);
    return 1;
}

void mast_report_invalid_svc(const char* address, int port) {
    std::shared_ptr<Assistant> a = live();
    if (!a || !address) return;
    logger_info("mast_report_invalid_svc| invalid server: %s, port: %d", address, port);
    Locked lock(a->mutex);
    if (!lock.ok()) return;
    a->invalid_report_port = port;
    if (port == a->extend_port) {
        a->thin_requested.store(1);
        return;
    }
    for (int i = 0; i < a->table_count; ++i) {
        mast_server* s = a->table[i];
        if (vsp_strcmp(s->address, address) != 0) continue;
        a->ranking.erase(std::remove(a->ranking.begin(), a->ranking.end(), s), a->ranking.end());
        s->probed = 0;
        s->speed = 0;
        s->invalid = 1;
    }
    a->invalid_reported.store(1);
}

int mast_need_server_lookup(conf_inst* conf) {
    if (!conf || !live()) return 1;
    conf_server server;
    return conf_server_copy(conf, &server) != 0 || !server.addr[0];
}

int mast_ranking(char* out, int size) {
    if (!out || size <= 0) return VSP_ERR_INVALID_PARA;
    out[0] = '\0';
    std::shared_ptr<Assistant> a = live();
    if (!a) return 0;
    Locked lock(a->mutex);
    std::string text;
    for (mast_server* s : a->ranking) {
        if (!text.empty()) text += ',';
        text += s->address;
    }
    vsp_strlcpy(out, text.c_str(), size);
    return 0;
}

int mast_passes() {
    std::shared_ptr<Assistant> a = live();
    return a ? a->passes.load() : 0;
}
