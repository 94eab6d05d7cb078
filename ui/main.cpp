#include "CommandLine.h"
#include "ErrorBox.h"
#include "Locale.h"
#include "Style.h"
#include "uConfigForm.h"
#include "uMain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    nolvar::AnswerInformationRequest(argc, argv);
    QApplication application(argc, argv);
    const nolvar::TProgramOptions options = nolvar::ParseProgramOptions(QApplication::arguments());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.nolvar.Nolvar"));

    nolvar::LoadWindowFonts();
    nolvar::TrySetStyle(QString::fromLatin1(nolvar::kDarkStyleName));
    nolvar::TakeDecimalSeparatorFromLocale();

    nolvar::TForm37 Form37(options.port);
    nolvar::Guarded([&] { Form37.FormCreate(); });
    nolvar::TNolvarconfigForm NolvarconfigForm;
    Form37.setConfigForm(&NolvarconfigForm);

    Form37.show();
    return QApplication::exec();
}
