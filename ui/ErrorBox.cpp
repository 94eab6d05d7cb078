/*
 * Shows the program's error and input dialogs, applies its dark style and wraps small services
 * such as pausing, beeping, handling pending events and converting text to and from single bytes.
 * Both message boxes take their title from ApplicationTitle. Key presses in a line edit can be
 * routed through an event filter, which passes each character to a handler and swallows the key if
 * a character is null afterwards.
 */
#include "Application.h"

#include "SysUtils.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace nolvar {

namespace {

// The one style the program carries: Fusion with a dark palette in the colours of the
// Windows 10 dark theme.
void applyWindows10Dark()
{
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1f, 0x1f, 0x1f);
    const QColor button(0x33, 0x33, 0x33);
    const QColor text(0xf0, 0xf0, 0xf0);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor accent(0x00, 0x78, 0xd7);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x4c, 0xa3, 0xf0));
    // Has to follow the calls above: setColor without a group sets the colour for all groups and
    // would overwrite the grey of disabled text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    QApplication::setPalette(palette);
}

// One style that TrySetStyle can find by name; a further style needs an entry in kCarriedStyles.
struct TCarriedStyle
{
    const char* name;
    void (*apply)();
};

constexpr TCarriedStyle kCarriedStyles[] = {
    {kDarkStyleName, &applyWindows10Dark},
};

// Takes the place of a character that does not fit into one byte in ToDeviceText.
constexpr char16_t kSubstitute = 26;

} // namespace

QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0) {
        name.truncate(stop);
    }
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message)
{
    // Compares character codes: letters and digits lie above '.', so "Error 5" becomes "Error 5.",
    // while endings such as '.', '!' and ')' do not and stay as they are.
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + QLatin1Char('.');
    }
    return message;
}

// Returns only when the box is closed. Its own event loop runs meanwhile, so timers and other
// events are still handled.
void ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(QString::fromLocal8Bit(error.what())), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

// Ignores case in the name. An unknown name leaves the style as it is and gives false once the
// user has closed the message.
bool TrySetStyle(const QString& name)
{
    for (const TCarriedStyle& style : kCarriedStyles) {
        if (name.compare(QLatin1String(style.name), Qt::CaseInsensitive) == 0) {
            style.apply();
            return true;
        }
    }
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    QStringLiteral("Stil '%1' nicht gefunden").arg(name), QMessageBox::Close);
    box.setObjectName(QStringLiteral("StyleErrorBox"));
    box.exec();
    return false;
}

// Needs the application object, as QFontDatabase does. If the file cannot be loaded, the program
// goes on without the font.
void LoadWindowFonts()
{
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        return;
    }
    // Only the regular face: Wine's bold face has regular-weight outlines, while the bold
    // that Qt derives from the regular face looks like Tahoma Bold.
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
}

// Cancelling or closing the dialog returns defaultText, so a caller cannot tell that from OK with
// the text unchanged.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);

    // The dialog owns these widgets and deletes them when the function ends, so the text must be
    // read before that.
    auto* label = new QLabel(prompt, &dialog);
    auto* edit = new QLineEdit(defaultText, &dialog);
    edit->setObjectName(QStringLiteral("edit"));
    // Cuts a longer default text in the edit; cancelling still returns it in full.
    edit->setMaxLength(255);
    edit->selectAll();
    label->setBuddy(edit);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("Abbrechen"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(300);
    dialog.adjustSize();
    // Fixed only after adjustSize has fitted the dialog to its layout, with the minimum width of
    // 300 already in force.
    dialog.setFixedSize(dialog.size());
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog.move(frame.topLeft());
    }

    if (dialog.exec() == QDialog::Accepted) {
        return edit->text();
    }
    return defaultText;
}

void TakeDecimalSeparatorFromLocale()
{
    const QString separator = QLocale::system().decimalPoint();
    // The target is a single char, so a separator that is longer or lies above 0xff leaves the
    // present setting alone.
    if (separator.size() == 1 && separator.front().unicode() <= 0xff) {
        FormatSettings().DecimalSeparator = static_cast<char>(separator.front().unicode());
    }
}

// Handles what is pending and returns without waiting for more. Handlers run inside this call, so
// the caller must expect its own state to change and itself to be entered again.
void ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Blocks the calling thread; on the GUI thread no window repaints or reacts until it returns.
void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void MessageBeep()
{
    QApplication::beep();
}

// Gives one byte per UTF-16 unit: 'é' (0xe9) stays 0xe9, while '€' (0x20ac) becomes the
// substitute. A character made of a surrogate pair gives two substitutes.
std::string ToDeviceText(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        bytes.push_back(static_cast<char>(code <= 0xff ? code : kSubstitute));
    }
    return bytes;
}

QString FromDeviceText(const std::string& bytes)
{
    // The explicit length keeps zero bytes in the text. Each byte becomes the character of the
    // same code, so ToDeviceText restores the bytes exactly.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace nolvar

namespace nolvar {

namespace {

class TKeyPressFilter : public QObject
{
public:
    TKeyPressFilter(QObject* parent, TKeyPressEvent handler)
        : QObject(parent), FHandler(std::move(handler))
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Delete types nothing, and Tab moves the focus before any edit sees it.
        const int pressed = keyEvent->key();
        if (pressed == Qt::Key_Delete || pressed == Qt::Key_Tab || pressed == Qt::Key_Backtab ||
            keyEvent->text().isEmpty()) {
            // false passes the key on to the edit as usual; keys without text, such as the arrows,
            // never reach the handler.
            return false;
        }
        bool discarded = false;
        Guarded([&] {
            // One event can carry several characters. A single one that is null after its handler
            // call discards the whole event, not just that character.
            for (QChar key : keyEvent->text()) {
                FHandler(key);
                discarded = discarded || key.isNull();
            }
        });
        return discarded;
    }

private:
    TKeyPressEvent FHandler;
};

} // namespace

void SetOnKeyPress(QLineEdit* edit, TKeyPressEvent handler)
{
    // The edit is the filter's parent and deletes it. A second call adds another filter instead of
    // replacing the first; Qt asks the newest first, and the older one sees only keys that were
    // not discarded.
    edit->installEventFilter(new TKeyPressFilter(edit, std::move(handler)));
}

} // namespace nolvar
