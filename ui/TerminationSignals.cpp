// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nolvar {

namespace {

// The pipe's write end, for the handler; -1 while no object listens.
volatile std::sig_atomic_t gWriteEnd = -1;

extern "C" void OnTerminationSignal(int signalNumber)
{
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signalNumber);
    // The pipe is non-blocking: with it full, earlier signals still wait there to be read.
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &number, 1);
    errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(FPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "termination signal pipe");
    }
    gWriteEnd = FPipe[1];
    FNotifier = new QSocketNotifier(FPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignals::ReadPipe);

    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], nullptr, &FPrevious[i]) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
        if (FPrevious[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls go on; the handler is the default one again once it ran.
        action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
        if (::sigaction(kSignals[i], &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
        FInstalled[i] = true;
    }
}

TTerminationSignals::~TTerminationSignals()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (FInstalled[i]) {
            ::sigaction(kSignals[i], &FPrevious[i], nullptr);
        }
    }
    gWriteEnd = -1;
    ::close(FPipe[0]);
    ::close(FPipe[1]);
}

void TTerminationSignals::ReadPipe()
{
    unsigned char numbers[16];
    ssize_t count = 0;
    while ((count = ::read(FPipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            emit received(numbers[i]);
        }
    }
}

} // namespace nolvar
