/*
 * Sounds the default system beep through Qt's application class.
 */
#include "MessageBeep.h"

#include <QApplication>

namespace nolvar {

void MessageBeep()
{
    QApplication::beep();
}

} // namespace nolvar
