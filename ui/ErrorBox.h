#pragma once

// Application-wide services the windows rely on: the dark style, the error box for errors
// that escape a handler, the input box, message processing, and the conversion between
// window text and the bytes of the serial line.

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

class QLineEdit;
class QWidget;

namespace nolvar {

inline constexpr const char* kDarkStyleName = "Windows10 Dark";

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

// Selects one of the styles the program carries, by name with letter case ignored. When
// there is none of that name, shows "Stil '<name>' nicht gefunden" and returns false;
// start-up goes on in the default look.
bool TrySetStyle(const QString& name);

// Makes the window font (Tahoma) available: the system's, or Wine's copy when the system
// has none.
void LoadWindowFonts();

// The modal input box: caption, prompt and an edit preset to defaultText (selected, at
// most 255 characters), "OK" and "Abbrechen", centred on the screen. Returns the edited
// text on "OK" and defaultText when cancelled or closed.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);

// Sets the decimal separator of every number the program shows or reads from the user's
// locale; a separator that is not one Latin-1 character leaves the point.
void TakeDecimalSeparatorFromLocale();

// Handles every pending window message and returns.
void ProcessMessages();
// Blocks the calling thread for the given time.
void Sleep(int milliseconds);
// The system's default sound.
void MessageBeep();

// Window text to serial-line bytes, one byte per character. A character beyond Latin-1
// becomes the control character SUB (26), which every command builder refuses, so it can
// never turn into a different printable byte on the wire.
std::string ToDeviceText(const QString& text);
// Serial-line bytes to window text: each byte is the Latin-1 character of its code.
QString FromDeviceText(const std::string& bytes);

// The key-press event of an edit: handler sees every character typed into the edit before
// the edit takes it, and discards it by setting it to the null character. Keys that type
// no character (arrows, Delete, Home, End) and Tab, which moves the focus, do not reach it.
using TKeyPressEvent = std::function<void(QChar& key)>;
void SetOnKeyPress(QLineEdit* edit, TKeyPressEvent handler);

} // namespace nolvar
