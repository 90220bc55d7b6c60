/*
 * Starts a program with its standard output and error on two pipes, for a test to read before it
 * collects the exit status. A failed start leaves pid at -1, and status and end put it back to -1
 * after reaping, so no later call waits for or signals that process again.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

ProgramRun::ProgramRun(const std::string& program, std::vector<std::string> args,
                       const std::vector<std::string>& environment) {
    int outFds[2], errorFds[2];
    // Close-on-exec keeps these descriptors out of the program; the copies dup2 makes as its
    // standard output and error do not carry the flag.
    if (pipe2(outFds, O_CLOEXEC) != 0) return;
    if (pipe2(errorFds, O_CLOEXEC) != 0) {
        close(outFds[0]);
        close(outFds[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
    // The program's name goes in before argv is built, since argv points into the strings of args
    // and an insertion could move them.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment;
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    char** env = environment.empty() ? environ : envp.data();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With these write ends left open here, the reads would never see end of file after the
    // program ends.
    close(outFds[1]);
    close(errorFds[1]);
    out = fdopen(outFds[0], "r");
    errors = errorFds[0];
}

ProgramRun::~ProgramRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
    if (errors >= 0) close(errors);
}

std::string ProgramRun::line() {
    char buffer[512] = {};
    if (!out || !std::fgets(buffer, sizeof buffer, out)) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::optional<std::string> ProgramRun::errorsUntilEnd(std::chrono::seconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is worked out anew on each turn, so a program that keeps writing cannot
        // stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{errors, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t got = read(errors, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

int ProgramRun::status() {
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    // An exit with 3 gives 3, while a death by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ProgramRun::end() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    return status();
}

}  // namespace testsupport
