// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The key filter of an edit: a handler that sees, and may discard, every character typed.

#include <QChar>

#include <functional>

class QLineEdit;

namespace nolvar {

// The key-press event of an edit: handler sees every character typed into the edit before
// the edit takes it, and discards it by setting it to the null character. Keys that type
// no character (arrows, Delete, Home, End) and Tab, which moves the focus, do not reach it.
// An error that escapes the handler is shown in the error box.
using TKeyPressEvent = std::function<void(QChar& key)>;
void SetOnKeyPress(QLineEdit* edit, TKeyPressEvent handler);

} // namespace nolvar
