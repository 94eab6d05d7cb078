// SPDX-License-Identifier: GPL-3.0-or-later
#include "MosquittoBroker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nolvar::test {

namespace {

using namespace std::chrono_literals;

// Runs a mosquitto broker on a loopback port for tests, and makes the certificates and password
// file it can use by running openssl and mosquitto_passwd. Programs are started by one
// fork-and-exec helper with their output in a file, so a failure can be thrown with its text. The
// broker's constructor picks a port, and start() writes the configuration, spawns the broker and
// returns once a connection is accepted. The port and directory outlive kill(), so a later start()
// brings the broker back at the same address.
constexpr auto kStartTimeout = kPatience;

int LoopbackSocket()
{
    // SOCK_CLOEXEC keeps the socket out of the programs that Spawn starts.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    return fd;
}

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

bool Accepts(std::uint16_t port)
{
    const int fd = LoopbackSocket();
    const sockaddr_in address = LoopbackAddress(port);
    // On loopback a port without a listener refuses at once, so this can be polled.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CurrentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // For a user id without an entry the name falls back to root.
    return entry != nullptr ? entry->pw_name : "root";
}

// A child that dies with the test process, whatever way that ends.
pid_t Spawn(const std::vector<std::string>& args, int outputFd)
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork() failed");
    }
    // The death signal set in the child stays in force across exec. The dup2 copies stay open in
    // the program, while a descriptor opened with O_CLOEXEC closes.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& arg : copy) {
            argv.push_back(arg.data());
        }
        // execvp needs the closing null pointer. It looks a bare name up in PATH, and the child
        // ends with 127 if the program cannot be run.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

const char* MosquittoProgram()
{
    // Some distributions install the broker in /usr/sbin, which is often not in an ordinary user's
    // PATH; otherwise PATH decides.
    return ::access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : "mosquitto";
}

} // namespace

std::uint16_t FreeLoopbackPort()
{
    const int fd = LoopbackSocket();
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
    // Closing the socket gives the port up again, so it is not reserved for the caller.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void RunProgram(const std::vector<std::string>& args)
{
    TTempDir dir;
    const std::string outputPath = dir.file("output");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = Spawn(args, output);
    ::close(output);
    int status = 0;
    // A signal may interrupt the wait, which is then taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal, a code other than 0 and the 127 of a program that could not be run all
    // throw, with the program's output in the message. The directory holding that output goes when
    // the function ends.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args.front() + " failed: " + ReadFile(outputPath));
    }
}

TMosquittoBroker::TMosquittoBroker(TBrokerConfig config) : FConfig(std::move(config))
{
    // The port is free when picked but may be taken before the broker binds it (by a test
    // running beside this one): then pick another.
    for (int attempt = 0;; ++attempt) {
        FPort = FreeLoopbackPort();
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            // Only a taken port is worth another try, and attempts 0 to 3 make four at most. Other
            // failures are passed on at once. Both throws after the spawn in start() leave FPid at
            // -1, so the next attempt starts afresh.
            if (attempt == 3 || log().find("Address already in use") == std::string::npos) {
                throw;
            }
        }
    }
}

TMosquittoBroker::~TMosquittoBroker()
{
    kill();
}

std::string TMosquittoBroker::url() const
{
    // The server certificate is made out to localhost, so a TLS client that checks the name needs
    // that host and not the address.
    return FConfig.certFile.empty() ? "mqtt://127.0.0.1:" + std::to_string(FPort)
                                    : "mqtts://localhost:" + std::to_string(FPort);
}

void TMosquittoBroker::start()
{
    // Calling this on a running broker changes nothing.
    if (running()) {
        return;
    }
    const std::string configPath = FDir.file("mosquitto.conf");
    {
        // The block closes the file, so the configuration is complete before the broker reads it.
        std::ofstream conf(configPath);
        conf << "listener " << FPort << " 127.0.0.1\n"
             << "persistence false\n"
             << "log_dest stderr\n"
             << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
             << "log_type subscribe\n"
             << "user " << CurrentUser() << "\n"
             << "allow_anonymous " << (FConfig.passwordFile.empty() ? "true" : "false") << "\n";
        if (!FConfig.passwordFile.empty()) {
            conf << "password_file " << FConfig.passwordFile << "\n";
        }
        if (!FConfig.certFile.empty()) {
            conf << "cafile " << FConfig.caFile << "\n"
                 << "certfile " << FConfig.certFile << "\n"
                 << "keyfile " << FConfig.keyFile << "\n";
        }
    }
    const std::string logPath = FDir.file("mosquitto.log");
    // O_TRUNC leaves only the latest start in the log, so the constructor's search for a taken
    // port does not find the text of an earlier attempt.
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FPid = Spawn({MosquittoProgram(), "-c", configPath}, logFd);
    ::close(logFd);

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before the connection, which another process holding the port could accept in
        // the place of a broker that has already ended.
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            throw std::runtime_error("mosquitto ended at start: " + log());
        }
        if (Accepts(FPort)) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A throw from the constructor skips the destructor, so the child has to be ended here.
    kill();
    throw std::runtime_error("mosquitto does not listen within " +
                             std::to_string(kPatience.count()) + " s: " + log());
}

// SIGKILL gives the broker no chance to say goodbye to its clients, as in a crash. Waiting for the
// process means it is gone on return; a second call does nothing.
void TMosquittoBroker::kill() noexcept
{
    if (FPid <= 0) {
        return;
    }
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
}

std::string TMosquittoBroker::log() const
{
    return ReadFile(FDir.file("mosquitto.log"));
}

TTestCertificates::TTestCertificates(const TTempDir& dir)
    : caFile(dir.file("ca.crt")), serverCert(dir.file("server.crt")),
      serverKey(dir.file("server.key")), otherCaFile(dir.file("other-ca.crt"))
{
    // Makes a self-signed authority, valid for two days, with its key beside it as name.key.
    // -nodes leaves the key without a passphrase, so nothing has to be typed.
    const auto makeCa = [&](const std::string& name, const std::string& cert) {
        RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir.file(name + ".key"),
                    "-out", cert, "-days", "2", "-subj", "/CN=" + name});
    };
    makeCa("ca", caFile);
    // Signs nothing here: a client that trusts only this authority has no reason to accept the
    // server certificate.
    makeCa("other-ca", otherCaFile);
    const std::string request = dir.file("server.csr");
    RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", serverKey, "-out", request, "-subj", "/CN=localhost"});
    const std::string extensions = dir.file("server.ext");
    // TLS clients check the host against subjectAltName, so the name is given here as well as in
    // the subject. The temporary stream closes at the end of the statement, before openssl reads
    // the file.
    std::ofstream(extensions) << "subjectAltName=DNS:localhost\n";
    RunProgram({"openssl", "x509", "-req", "-in", request, "-CA", caFile, "-CAkey",
                dir.file("ca.key"), "-CAcreateserial", "-out", serverCert, "-days", "2", "-extfile",
                extensions});
}

std::string MakePasswordFile(const TTempDir& dir, const std::string& user,
                             const std::string& password)
{
    const std::string path = dir.file("passwords");
    // -b takes the password from the arguments instead of asking for it, and -c creates the file
    // anew, so a second call with the same directory replaces the first user.
    RunProgram({"mosquitto_passwd", "-b", "-c", path, user, password});
    return path;
}

} // namespace nolvar::test
