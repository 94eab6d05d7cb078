#include "Application.h"
#include "ComPort.h"
#include "SysUtils.h"
#include "uConfigForm.h"
#include "uMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>

namespace {

// The decimal separator of every number the program shows or reads, from the user's
// locale; a separator that is not one Latin-1 character leaves the point.
void takeDecimalSeparatorFromLocale()
{
    const QString separator = QLocale::system().decimalPoint();
    if (separator.size() == 1 && separator.front().unicode() <= 0xff) {
        nolvar::FormatSettings().DecimalSeparator = static_cast<char>(separator.front().unicode());
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ground station for a balloon cut-down device"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Serial device the setup dialog starts with."),
        QStringLiteral("NAME"), nolvar::DefaultPortName());
    parser.addOption(portOption);
    parser.process(application);

    nolvar::LoadWindowFonts();
    nolvar::TrySetStyle(QString::fromLatin1(nolvar::kDarkStyleName));
    takeDecimalSeparatorFromLocale();

    nolvar::TForm37 Form37(parser.value(portOption));
    nolvar::Guarded([&] { Form37.FormCreate(); });
    nolvar::TNolvarconfigForm NolvarconfigForm;
    Form37.setConfigForm(&NolvarconfigForm);

    Form37.show();
    return QApplication::exec();
}
