#pragma once
// A private PostgreSQL server for one test or benchmark, from Debian's server package.
// - initdb writes a fresh cluster into a new temporary folder; the server listens on a Unix socket in
//   that folder only (no TCP), trusts its one user and skips fsync: it holds nothing worth keeping.
// - PostgreSQL refuses to run as root, and CI runs as root: then the folder is handed to the unprivileged
//   `nobody` and both programs run as that user through setpriv.
// - The server is the fixture's own child, started with a parent-death signal, so it ends with the test
//   process even when that crashes; the destructor stops it (fast shutdown, then a kill) and removes the
//   folder, also when the test failed.
// - `start` gives nothing, with the reason, when the server cannot be had: callers skip rather than fail.

#include "Tests/Support/ProgramRun.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace vellamtest {

class PostgresServer {
public:
    ~PostgresServer() { stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A running server, or nothing with `whyNot` saying why.
    static std::unique_ptr<PostgresServer> start(std::string& whyNot) {
        const auto bin = serverBinFolder();
        if (bin.empty()) {
            whyNot = "no PostgreSQL server programs under /usr/lib/postgresql (package postgresql)";
            return nullptr;
        }
        std::unique_ptr<PostgresServer> server(new PostgresServer());
        std::string pattern = (std::filesystem::temp_directory_path() / "vellam_pg_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            whyNot = "cannot make a temporary folder";
            return nullptr;
        }
        server->folder_ = pattern;
        std::vector<std::string> asUser;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) {
                whyNot = "running as root and there is no user 'nobody' to run the server as";
                return nullptr;
            }
            if (::chown(server->folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                whyNot = "cannot hand the server's folder to 'nobody'";
                return nullptr;
            }
            asUser = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
        }
        const auto data = server->folder_ / "data";
        std::vector<std::string> initdb = asUser;
        for (const std::string& arg : {(bin / "initdb").string(), std::string("-D"), data.string(), std::string("-U"),
                                      std::string(kUser), std::string("-A"), std::string("trust"), std::string("-E"),
                                      std::string("UTF8"), std::string("--locale=C"), std::string("--no-sync")}) {
            initdb.push_back(arg);
        }
        const auto made = runProgram(initdb);
        if (made.exitStatus != 0) {
            whyNot = "initdb failed: " + made.output.substr(0, 400);
            return nullptr;
        }
        {
            std::ofstream conf(data / "postgresql.conf", std::ios::app);
            conf << "\nlisten_addresses = ''\nunix_socket_directories = '" << server->folder_.string()
                 << "'\nport = " << kPort << "\nmax_connections = 40\nshared_buffers = 16MB\nfsync = off\n"
                 << "synchronous_commit = off\nfull_page_writes = off\n";
            if (!conf) {
                whyNot = "cannot configure the server";
                return nullptr;
            }
        }
        std::vector<std::string> postgres = asUser.empty() ? std::vector<std::string>{"setpriv"} : asUser;
        for (const std::string& arg : {std::string("--pdeathsig"), std::string("KILL"), (bin / "postgres").string(),
                                      std::string("-D"), data.string()}) {
            postgres.push_back(arg);
        }
        if (!server->spawn(postgres)) {
            whyNot = "cannot start postgres";
            return nullptr;
        }
        if (!server->waitUntilReady()) {
            whyNot = "the server did not accept connections: " + server->log().substr(0, 600);
            return nullptr;
        }
        return server;
    }

    // libpq's connection string for the server's one database.
    std::string connectionString() const {
        return "host=" + folder_.string() + " port=" + std::to_string(kPort) + " user=" + kUser + " dbname=postgres";
    }

    // Stops (SIGSTOP) or resumes (SIGCONT) the server and every process it started, as a machine that
    // hangs would: open connections stay open and nothing answers on them.
    void freeze() { signalAll(SIGSTOP); }
    void thaw() { signalAll(SIGCONT); }

    std::string log() const {
        std::ifstream in(folder_ / "server.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    static constexpr const char* kUser = "vellam";
    static constexpr int kPort = 5432;  // only names the socket file: each server has its own folder

    PostgresServer() = default;

    static std::filesystem::path serverBinFolder() {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (std::filesystem::exists(it->path() / "bin" / "initdb") &&
                std::filesystem::exists(it->path() / "bin" / "postgres")) {
                found.push_back(it->path() / "bin");
            }
        }
        // The newest major version: "15" sorts before "16", and both after "9.6" only by length first.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            const auto va = a.parent_path().filename().string(), vb = b.parent_path().filename().string();
            return va.size() != vb.size() ? va.size() < vb.size() : va < vb;
        });
        return found.empty() ? std::filesystem::path() : found.back();
    }

    void signalAll(int signal) const {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        // The server's children (one per connection, and its helpers), found by their parent in /proc.
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(it->path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            if (parent == pid_) ::kill(static_cast<pid_t>(std::stol(name)), signal);
        }
    }

    bool spawn(const std::vector<std::string>& argv) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string logFile = (folder_ / "server.log").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args = argv;
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }

    bool waitUntilReady() {
        const std::string probe = connectionString() + " connect_timeout=2";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (PQping(probe.c_str()) == PQPING_OK) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            signalAll(SIGCONT);  // a frozen server could not shut down
            ::kill(pid_, SIGINT);  // fast shutdown: clients are cut off, nothing is flushed for long
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid_ = -1;
        }
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace vellamtest
