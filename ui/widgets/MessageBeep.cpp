// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/MessageBeep.h"

#include <QApplication>

namespace nolvar {

void MessageBeep()
{
    QApplication::beep();
}

} // namespace nolvar
