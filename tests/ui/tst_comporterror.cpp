// SPDX-License-Identifier: GPL-3.0-or-later
// The error codes of failures that only QSerialPort sees, in any locale. Qt keeps the text
// of such a failure, not its code: the locale's system message for most codes, an English
// text of its own for a few. Each failure below is made for real, once under the C locale
// and once under German system messages, and must give the same code.

#include "PtyPair.h"
#include "serial/ComPortError.h"

#include <QSerialPort>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>

using namespace nolvar;
using namespace nolvar::test;

using TFailure = std::function<void(QSerialPort&)>;
Q_DECLARE_METATYPE(TFailure)

namespace {

void OpenDevice(QSerialPort& port, const std::string& path)
{
    port.setPortName(QString::fromStdString(path));
    QVERIFY(!port.open(QIODevice::ReadWrite));
}

} // namespace

class TComPortErrorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void codeOfQtFailure_data();
    void codeOfQtFailure();

private:
    std::string FStartLocale;
};

void TComPortErrorTest::initTestCase()
{
    FStartLocale = std::setlocale(LC_ALL, nullptr);
    // LANGUAGE would override the locale's messages.
    qunsetenv("LANGUAGE");
}

void TComPortErrorTest::cleanup()
{
    std::setlocale(LC_ALL, FStartLocale.c_str());
}

void TComPortErrorTest::codeOfQtFailure_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<TFailure>("failure");
    QTest::addColumn<int>("code");

    const QList<std::tuple<const char*, TFailure, int>> failures{
        {"missing device", // Qt's own English text
         [](QSerialPort& port) { OpenDevice(port, "/dev/nolvar-no-such-device"); }, ENOENT},
        {"not a terminal", // the locale's text
         [](QSerialPort& port) { OpenDevice(port, "/dev/null"); }, ENOTTY},
        {"a folder", // the locale's text, and no Qt error kind that would tell
         [](QSerialPort& port) { OpenDevice(port, "/tmp"); }, EISDIR},
        {"line setting refused",
         [](QSerialPort& port) {
             TPtyPair device; // always 8 data bits
             port.setPortName(QString::fromStdString(device.slavePath()));
             QVERIFY(port.open(QIODevice::ReadWrite));
             QVERIFY(!port.setDataBits(QSerialPort::Data7));
         },
         EINVAL},
        {"held by another port (Qt's lock file)",
         [](QSerialPort& port) {
             TPtyPair device;
             QSerialPort holder(QString::fromStdString(device.slavePath()));
             QVERIFY(holder.open(QIODevice::ReadWrite));
             OpenDevice(port, device.slavePath());
         },
         EACCES},
        {"too many open files", // Qt's own English text, and no Qt error kind that would tell
         [](QSerialPort& port) {
             TPtyPair device;
             // Room for Qt's lock file, none for the device.
             const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             QVERIFY(next >= 0);
             ::close(next);
             rlimit saved{};
             QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
             rlimit tight = saved;
             tight.rlim_cur = static_cast<rlim_t>(next) + 1;
             QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
             port.setPortName(QString::fromStdString(device.slavePath()));
             const bool opened = port.open(QIODevice::ReadWrite);
             ::setrlimit(RLIMIT_NOFILE, &saved);
             QVERIFY(!opened);
         },
         EMFILE},
        {"device vanished while open",
         [](QSerialPort& port) {
             TPtyPair device;
             port.setPortName(QString::fromStdString(device.slavePath()));
             QVERIFY(port.open(QIODevice::ReadWrite));
             device.closeMaster();
             QTRY_VERIFY(port.error() != QSerialPort::NoError);
         },
         EIO},
    };
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        for (const auto& [name, failure, code] : failures) {
            QTest::addRow("%s, %s", locale, name) << QByteArray(locale) << failure << code;
        }
    }
}

void TComPortErrorTest::codeOfQtFailure()
{
    QFETCH(QByteArray, locale);
    QFETCH(TFailure, failure);
    QFETCH(int, code);

    QVERIFY2(std::setlocale(LC_ALL, locale.constData()) != nullptr,
             "locale not generated (scripts/install-deps generates de_DE.UTF-8)");
    if (locale.startsWith("de_DE")) {
        QVERIFY2(QString::fromLocal8Bit(std::strerror(EISDIR)) != QLatin1String("Is a directory"),
                 "no German system messages (Debian package libc-l10n)");
    }

    QSerialPort port;
    failure(port);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(port.error() != QSerialPort::NoError);
    QCOMPARE(SystemErrorCode(port), code);
}

QTEST_MAIN(TComPortErrorTest)
#include "tst_comporterror.moc"
