#include "tests/fakes/sign_in/sign_in_service.h"

#include <chrono>

#include "tools/service_program/service_program.h"

namespace fakes {

std::string jsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

SignInParams requestParams(const httplib::Request& req) {
    SignInParams params;
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    if (req.method == "POST" && req.get_header_value("Content-Type").find("multipart") == std::string::npos)
        query += (query.empty() ? "" : "&") + req.body;
    size_t from = 0;
    while (from < query.size()) {
        size_t amp = query.find('&', from);
        std::string piece = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        size_t eq = piece.find('=');
        std::string key = piece.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        // Decoded after the split, so an encoded "&" or "=" stays inside its value; false leaves
        // "+" as it is. "a=1&b" gives (a, 1) and (b, empty).
        params.emplace_back(httplib::detail::decode_url(key, false), httplib::detail::decode_url(value, false));
        if (amp == std::string::npos) break;
        from = amp + 1;
    }
    return params;
}

bool SignInServer::listen(const std::string& host, int port, std::string* error) {
    server.set_socket_options(localservice::setListeningOptions);
    // Both ways of binding end in one number: the port, or a value of 0 or less on failure.
    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        if (error) *error = localservice::listenProblem(host, port);
        return false;
    }
    host_ = host;
    port_ = bound;
    // The wait below lets listen() return true only once the server runs, so a stop() straight
    // afterwards finds a running server.
    listenThread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

std::string SignInServer::base() const { return localservice::httpBase(host_, port_) + "/"; }

void SignInServer::stop() {
    // Not joinable means never started or already stopped, so the destructor can call this again
    // after an explicit stop().
    if (!listenThread_.joinable()) return;
    server.stop();
    listenThread_.join();
}

}  // namespace fakes
