// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttPublisher.h"

#include "share/MqttPayloads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mosquitto.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace nolvar {

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The worker waits in poll() for its socket and its wake-up, never in libmosquitto's own
// loop: that loop reads one byte per call from a pipe the library writes at every publish
// and would spin through the backlog. A turn ends at the latest after this time, so that
// keep-alive goes on.
constexpr int kTurnMs = 1000;
constexpr int kConnectTurnMs = 100;
constexpr int kGoodbyeTurnMs = 10;
constexpr auto kConnectTimeout = 10s;
// Messages handed to the connection in one turn, so that keep-alive and reading go on.
constexpr int kMessagesPerTurn = 500;
constexpr auto kFlushBudget = 1s;
constexpr auto kGoodbyeBudget = 1s;
constexpr auto kJoinBudget = 3s;
constexpr int kStatusQos = 1;

struct TClientDeleter
{
    void operator()(mosquitto* client) const noexcept { mosquitto_destroy(client); }
};

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ErrorText(int code, int savedErrno)
{
    if (code == MOSQ_ERR_ERRNO) {
        return std::strerror(savedErrno);
    }
    return mosquitto_strerror(code);
}

int SendMessage(mosquitto* client, const std::string& topic, std::string_view payload, int qos,
                bool retain)
{
    return mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), qos, retain);
}

} // namespace

struct TMqttPublisher::TShared
{
    TShared(TMqttSettings settingsIn, TStatusListener listener)
        : settings(std::move(settingsIn)), outbox(settings.queueCapacity),
          statusTopic(MqttTopic(settings.topicPrefix, TMqttTopic::Status)),
          wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onStatus(std::move(listener))
    {
        if (wakeFd < 0) {
            throw EMqttSetting(std::string("cannot create the MQTT worker's wake-up: ") +
                               std::strerror(errno));
        }
    }
    ~TShared() { ::close(wakeFd); }
    TShared(const TShared&) = delete;
    TShared& operator=(const TShared&) = delete;

    // Ends the worker's wait for the socket.
    void Wake() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void Run() noexcept;
    // Waits up to timeoutMs for the socket (readable, or writable when the library has
    // something to write or watchWrite is set) or a wake-up, then lets the library read,
    // write and keep the connection alive. Returns the library's code: not
    // MOSQ_ERR_SUCCESS once the connection failed or is gone. writable tells whether the
    // socket took writing.
    int Turn(int timeoutMs, bool watchWrite = false, bool* writable = nullptr);
    // One attempt; returns whether the broker accepted the connection.
    bool Connect();
    // Sends while connected; returns when the connection fails or a stop is asked.
    void Serve();
    // Sends what waits, says "offline" and disconnects, within the budgets.
    void SayGoodbye();
    // Hands waiting messages to the connection; false when it failed.
    bool Pump();
    void SetStatus(TMqttStatus next);

    const TMqttSettings settings;
    TMqttOutbox outbox;
    const std::string statusTopic;
    const int wakeFd; // an eventfd: a message for an empty outbox, or a stop
    std::unique_ptr<mosquitto, TClientDeleter> client;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};

    std::mutex mutex; // guards the members below
    std::condition_variable wake;
    TMqttStatus status;
    TStatusListener onStatus;
    bool finished = false;

    bool everConnected = false; // the worker's own
    // The current attempt, written by the client's callbacks on the worker thread.
    int connack = -1; // the CONNACK's return code; -1 before one arrived
    std::string tlsReason;
};

TMqttPublisher::TMqttPublisher(TMqttSettings settings, TStatusListener onStatus)
    : FShared(std::make_shared<TShared>(std::move(settings), std::move(onStatus)))
{
    InitLibrary();
    TShared& shared = *FShared;
    const TMqttSettings& s = shared.settings;
    shared.client.reset(mosquitto_new(s.clientId.c_str(), true, &shared));
    if (!shared.client) {
        throw EMqttSetting(std::string("cannot create the MQTT client: ") + std::strerror(errno));
    }
    mosquitto* client = shared.client.get();
    const auto check = [](int code, const char* what) {
        if (code != MOSQ_ERR_SUCCESS) {
            throw EMqttSetting(std::string("the MQTT library refuses the ") + what + ": " +
                               mosquitto_strerror(code));
        }
    };
    check(mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
          "protocol version");
    check(mosquitto_will_set(client, shared.statusTopic.c_str(),
                             static_cast<int>(kMqttOffline.size()), kMqttOffline.data(), kStatusQos,
                             true),
          "last will");
    if (!s.url.user.empty()) {
        check(mosquitto_username_pw_set(client, s.url.user.c_str(),
                                        s.password ? s.password->c_str() : nullptr),
              "user name");
    }
    if (s.url.secure) {
        if (s.caFile.empty()) {
            check(mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1),
                  "system's certificate store");
        } else {
            check(mosquitto_tls_set(client, s.caFile.c_str(), nullptr, nullptr, nullptr, nullptr),
                  "CA file");
        }
        check(mosquitto_tls_opts_set(client, 1 /* verify the peer */, nullptr, nullptr),
              "TLS options");
        check(mosquitto_tls_insecure_set(client, false), "host name check");
    }
    mosquitto_connect_callback_set(client, [](mosquitto*, void* self, int code) {
        static_cast<TShared*>(self)->connack = code;
    });
    mosquitto_log_callback_set(client, [](mosquitto*, void* self, int level, const char* text) {
        auto& worker = *static_cast<TShared*>(self);
        if (level == MOSQ_LOG_ERR && worker.tlsReason.empty() && text != nullptr) {
            worker.tlsReason = OpenSslReason(text);
        }
    });

    FWorker = std::thread([shared = FShared] { shared->Run(); });
}

TMqttPublisher::~TMqttPublisher()
{
    std::unique_lock lock(FShared->mutex);
    FShared->onStatus = nullptr;
    FShared->stop = true;
    FShared->wake.notify_all();
    FShared->Wake();
    const bool finished =
        FShared->wake.wait_for(lock, kJoinBudget, [this] { return FShared->finished; });
    lock.unlock();
    if (finished) {
        FWorker.join();
    } else {
        FWorker.detach(); // it holds its own share of the state
    }
}

void TMqttPublisher::Publish(TMqttMessage message)
{
    // A worker that emptied the outbox may be asleep; one with messages left is not.
    if (FShared->outbox.Push(message)) {
        FShared->Wake();
    }
}

const std::string& TMqttPublisher::TopicPrefix() const noexcept
{
    return FShared->settings.topicPrefix;
}

TMqttStatus TMqttPublisher::Status() const
{
    const std::lock_guard lock(FShared->mutex);
    return FShared->status;
}

std::uint64_t TMqttPublisher::Dropped() const
{
    return FShared->outbox.Dropped();
}

std::uint64_t TMqttPublisher::Sent() const noexcept
{
    return FShared->sent.load();
}

void TMqttPublisher::TShared::Run() noexcept
{
    try {
        auto retry = settings.firstRetry;
        while (!stop) {
            if (Connect()) {
                everConnected = true;
                retry = settings.firstRetry;
                SetStatus({TMqttState::Connected, {}});
                Serve();
                if (stop) {
                    SayGoodbye();
                    break;
                }
                SetStatus({TMqttState::Lost, {}});
            }
            if (settings.retryWait) {
                settings.retryWait(retry);
            } else {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, retry, [this] { return stop.load(); });
            }
            retry = std::min(retry * 2, settings.lastRetry);
        }
    } catch (...) {
        // Nothing is left to tell: sharing ends, the program goes on.
    }
    client.reset();
    const std::lock_guard lock(mutex);
    finished = true;
    wake.notify_all();
}

int TMqttPublisher::TShared::Turn(int timeoutMs, bool watchWrite, bool* writable)
{
    mosquitto* m = client.get();
    const int socket = mosquitto_socket(m);
    if (socket < 0) {
        return MOSQ_ERR_NO_CONN;
    }
    const bool write = watchWrite || mosquitto_want_write(m);
    pollfd ready[] = {
        {socket, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0},
        {wakeFd, POLLIN, 0},
    };
    if (::poll(ready, 2, timeoutMs) < 0 && errno != EINTR) {
        return MOSQ_ERR_ERRNO;
    }
    if ((ready[1].revents & POLLIN) != 0) {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd, &wakes, sizeof wakes);
    }
    if (writable != nullptr) {
        *writable = (ready[0].revents & POLLOUT) != 0;
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (const int code = mosquitto_loop_read(m, 1); code != MOSQ_ERR_SUCCESS) {
            return code;
        }
    }
    if ((ready[0].revents & POLLOUT) != 0) {
        if (const int code = mosquitto_loop_write(m, 1); code != MOSQ_ERR_SUCCESS) {
            return code;
        }
    }
    return mosquitto_loop_misc(m);
}

bool TMqttPublisher::TShared::Connect()
{
    mosquitto* m = client.get();
    connack = -1;
    tlsReason.clear();
    int code = mosquitto_connect_async(m, settings.url.host.c_str(), settings.url.port,
                                       settings.keepAliveSeconds);
    int savedErrno = errno;
    // Until the socket was writable once the connection may still be on its way: the
    // library finishes it in its write step.
    bool established = false;
    const auto deadline = TClock::now() + kConnectTimeout;
    while (code == MOSQ_ERR_SUCCESS && connack < 0 && !stop && TClock::now() < deadline) {
        bool writable = false;
        code = Turn(kConnectTurnMs, !established, &writable);
        savedErrno = errno;
        established = established || writable;
    }
    if (connack == 0) {
        // Followers see "online" before anything else of this connection.
        if (SendMessage(m, statusTopic, kMqttOnline, kStatusQos, true) == MOSQ_ERR_SUCCESS) {
            return true;
        }
    }
    if (stop) {
        mosquitto_disconnect(m);
        return false;
    }
    if (connack > 0) {
        SetStatus({TMqttState::Refused, ConnackRefusalText(connack)});
    } else if (!tlsReason.empty() || code == MOSQ_ERR_TLS) {
        SetStatus({TMqttState::TlsFailed, tlsReason.empty() ? "handshake failed" : tlsReason});
    } else if (everConnected) {
        SetStatus({TMqttState::Lost, {}});
    } else {
        SetStatus({TMqttState::Connecting,
                   code == MOSQ_ERR_SUCCESS ? "no answer" : ErrorText(code, savedErrno)});
    }
    mosquitto_disconnect(m); // a half-open attempt goes; the next one starts afresh
    return false;
}

void TMqttPublisher::TShared::Serve()
{
    mosquitto* m = client.get();
    while (!stop) {
        if (!Pump()) {
            return;
        }
        // Pump stops after a share of the outbox: then the next turn only looks.
        const bool moreToSend = !mosquitto_want_write(m) && outbox.Size() > 0;
        if (Turn(moreToSend ? 0 : kTurnMs) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
}

bool TMqttPublisher::TShared::Pump()
{
    mosquitto* m = client.get();
    for (int n = 0; n < kMessagesPerTurn && !mosquitto_want_write(m); ++n) {
        std::optional<TMqttMessage> message = outbox.Pop();
        if (!message) {
            break;
        }
        const int code =
            SendMessage(m, message->topic, message->payload, message->qos, message->retain);
        if (code == MOSQ_ERR_SUCCESS) {
            ++sent;
            continue;
        }
        if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_ERRNO) {
            // The library keeps a message of QoS 1 or 2 and sends it again after
            // reconnecting; one of QoS 0 waits here for that.
            if (message->qos == 0) {
                outbox.PushFront(*message);
            }
            return false;
        }
        // Any other refusal (a payload too large for MQTT) concerns this message only.
    }
    return true;
}

void TMqttPublisher::TShared::SayGoodbye()
{
    mosquitto* m = client.get();
    const auto flushEnd = TClock::now() + kFlushBudget;
    while (outbox.Size() > 0 && TClock::now() < flushEnd) {
        if (!Pump() || Turn(kGoodbyeTurnMs) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    SendMessage(m, statusTopic, kMqttOffline, kStatusQos, true);
    mosquitto_disconnect(m);
    // The library closes the socket once its DISCONNECT is written.
    const auto goodbyeEnd = TClock::now() + kGoodbyeBudget;
    while (TClock::now() < goodbyeEnd && Turn(kGoodbyeTurnMs) == MOSQ_ERR_SUCCESS) {
    }
}

void TMqttPublisher::TShared::SetStatus(TMqttStatus next)
{
    const std::lock_guard lock(mutex);
    if (status == next) {
        return;
    }
    status = std::move(next);
    if (onStatus) {
        onStatus(status);
    }
}

} // namespace nolvar
