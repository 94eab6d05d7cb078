// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageBeep.h"

#include <QApplication>

namespace nolvar {

void MessageBeep()
{
    QApplication::beep();
}

} // namespace nolvar
