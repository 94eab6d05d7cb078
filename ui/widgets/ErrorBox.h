// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The error box: every error that escapes a window, menu or control handler is shown in it,
// and the program carries on.

#include <QString>

#include <exception>
#include <stdexcept>
#include <utility>

namespace nolvar {

// The title of the program's boxes: the executable's file name without folder and without
// anything from its first full stop on, first character unchanged, the rest in lower case.
QString ApplicationTitle(const QString& executablePath);

// An error message as the error box shows it: a full stop is appended when the code of
// the last character is above that of ".".
QString ErrorBoxText(const QString& message);

// Shows an error in a modal box with a stop icon, one OK button and the application title.
void ShowException(const std::exception& error);

// Runs a handler so that no exception ever crosses Qt's event loop: an error that escapes
// it is shown by ShowException and the program carries on.
template <typename Handler> void Guarded(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
}

// A slot that runs handler through Guarded; use it for every window, menu and control
// handler connected to a signal.
template <typename Handler> auto GuardedSlot(Handler handler)
{
    return [handler = std::move(handler)](auto&&...) { Guarded(handler); };
}

} // namespace nolvar
