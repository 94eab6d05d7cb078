// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The input box: one line of text asked of the operator.

#include <QString>

namespace nolvar {

// The modal input box: caption, prompt and an edit preset to defaultText (selected, at
// most 255 characters), "OK" and "Abbrechen", centred on the screen. Returns the edited
// text on "OK" and defaultText when cancelled or closed.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);

} // namespace nolvar
