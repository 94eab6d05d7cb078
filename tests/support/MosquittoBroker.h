// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real MQTT broker for tests: Debian's mosquitto, started as a child process on a free
// loopback port with a configuration file the test writes, and killed when the test ends.
// Plain POSIX, no Qt.

#include "PtyPair.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nolvar::test {

struct TBrokerConfig
{
    // TLS when set: the broker's certificate and key (and the CA that signed them).
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    // When set, clients must log in with a user of this mosquitto_passwd file.
    std::string passwordFile;
};

class TMosquittoBroker
{
public:
    // Writes the configuration and starts the broker; returns once it accepts connections.
    // Throws std::runtime_error with the broker's log when it does not start within kPatience.
    explicit TMosquittoBroker(TBrokerConfig config = {});
    ~TMosquittoBroker(); // kills the broker
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    std::uint16_t port() const noexcept { return FPort; }
    std::string url() const; // "mqtt://127.0.0.1:<port>" or "mqtts://localhost:<port>"

    // Kills the broker (SIGKILL, as a crash or a pulled cable looks to its clients) and
    // waits for it to be gone. Idempotent.
    void kill() noexcept;
    // Starts it again on the same port, with no retained messages (no persistence).
    void start();
    bool running() const noexcept { return FPid > 0; }
    std::string log() const;

private:
    TTempDir FDir;
    TBrokerConfig FConfig;
    std::uint16_t FPort = 0;
    pid_t FPid = -1;
};

// A loopback TCP port that nothing listens on at the moment of the call.
std::uint16_t FreeLoopbackPort();

// Runs a program (found on PATH) to its end; throws std::runtime_error with its output when
// it fails.
void RunProgram(const std::vector<std::string>& args);

// A CA, a server certificate for "localhost" (not for 127.0.0.1) signed by it, and a second
// CA that signed nothing, made with openssl in dir.
struct TTestCertificates
{
    explicit TTestCertificates(const TTempDir& dir);

    std::string caFile;
    std::string serverCert;
    std::string serverKey;
    std::string otherCaFile;
};

// A mosquitto_passwd file in dir with one user; returns its path.
std::string MakePasswordFile(const TTempDir& dir, const std::string& user,
                             const std::string& password);

} // namespace nolvar::test
