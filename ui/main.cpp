#include "ComPort.h"
#include "ErrorBox.h"
#include "Locale.h"
#include "Style.h"
#include "uConfigForm.h"
#include "uMain.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ground station for a balloon cut-down device"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Serial device the setup dialog starts with."),
        QStringLiteral("NAME"), nolvar::DefaultPortName());
    parser.addOption(portOption);
    parser.process(application);

    nolvar::LoadWindowFonts();
    nolvar::TrySetStyle(QString::fromLatin1(nolvar::kDarkStyleName));
    nolvar::TakeDecimalSeparatorFromLocale();

    nolvar::TForm37 Form37(parser.value(portOption));
    nolvar::Guarded([&] { Form37.FormCreate(); });
    nolvar::TNolvarconfigForm NolvarconfigForm;
    Form37.setConfigForm(&NolvarconfigForm);

    Form37.show();
    return QApplication::exec();
}
