// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications of alarms, against a notification service registered on a private
// session bus (a dbus-daemon of this test's own): one notification per alarm raised, none for
// the repeated sound nor in a quiet replay, and nothing fails without the service.

#include "WindowTesting.h"
#include "watch/FlightWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <QVariantMap>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// A session bus of the test's own: a dbus-daemon started before the application, whose
// address the program finds where it finds any session bus's.
class TPrivateSessionBus
{
public:
    TPrivateSessionBus()
    {
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (daemon == nullptr) {
            return;
        }
        char address[512] = {};
        char pid[32] = {};
        if (std::fgets(address, sizeof address, daemon) != nullptr &&
            std::fgets(pid, sizeof pid, daemon) != nullptr) {
            FAddress = address;
            FAddress.erase(FAddress.find_last_not_of("\r\n") + 1);
            FPid = static_cast<pid_t>(std::atoi(pid));
        }
        pclose(daemon);
        setenv("DBUS_SESSION_BUS_ADDRESS", FAddress.c_str(), 1);
    }
    ~TPrivateSessionBus()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
        }
    }

    const std::string& Address() const noexcept { return FAddress; }

private:
    std::string FAddress;
    pid_t FPid = 0;
};

} // namespace

// The freedesktop notification service, as a desktop provides it: it keeps what it is told.
class TNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TNotice
    {
        QString application;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<TNotice> notices;

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        notices.push_back({application, summary, body, hints});
        return static_cast<uint>(notices.size());
    }
};

class TNotificationsTest : public QObject
{
    Q_OBJECT

public:
    explicit TNotificationsTest(QString address) : FAddress(std::move(address)) {}

private slots:
    void initTestCase();
    void eachAlarmRaisedIsNotifiedOnce();
    void withoutTheServiceNothingFails();

private:
    QString FAddress;
    TNotificationService FService;
};

namespace {

// Battery readings at one a second from `from` to `to`, on clocks keeping time together.
void Battery(TForm37& form, const TReceiveStamp& start, int from, int to, double volts)
{
    const long counts = std::lround(volts * 4096.0 / 10.024) + 180;
    for (int t = from; t <= to; ++t) {
        const auto since = std::chrono::seconds(t);
        form.Pipeline().Receive("ADC " + std::to_string(counts) + " 2000 3000\r\n",
                                TReceiveStamp{start.utc + since, start.monotonic + since});
    }
}

} // namespace

void TNotificationsTest::initTestCase()
{
    QVERIFY2(!FAddress.isEmpty(), "no dbus-daemon");
    QDBusConnection service = QDBusConnection::connectToBus(FAddress, QStringLiteral("service"));
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &FService,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void TNotificationsTest::eachAlarmRaisedIsNotifiedOnce()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    int sounds = 0;
    form.setAlarmSound([&sounds] { ++sounds; }, 100);
    const TReceiveStamp start = TReceiveStamp::Now();
    Battery(form, start, 0, 10, 6.0);
    QTRY_COMPARE(FService.notices.size(), 1);
    const TNotificationService::TNotice& notice = FService.notices.front();
    QCOMPARE(notice.application, QStringLiteral("Nolvar"));
    QCOMPARE(notice.summary, QStringLiteral("nolvar: battery low"));
    QVERIFY2(notice.body.endsWith(QStringLiteral(" UTC  battery low: 6.00 V")),
             qPrintable(notice.body));
    QCOMPARE(notice.hints.value(QStringLiteral("urgency")).toInt(), 2);
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.nolvar.Nolvar"));

    // The sound repeats; the notification does not.
    QTRY_VERIFY(sounds >= 3);
    QCOMPARE(FService.notices.size(), 1);

    // A new alarm after the first cleared: a notification of its own.
    Battery(form, start, 11, 20, 8.0);
    Battery(form, start, 21, 30, 6.5);
    QTRY_COMPARE(FService.notices.size(), 2);
    QVERIFY(FService.notices.back().body.endsWith(QStringLiteral("battery low: 6.50 V")));
}

void TNotificationsTest::withoutTheServiceNothingFails()
{
    QDBusConnection service(QStringLiteral("service"));
    QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    const qsizetype before = FService.notices.size();
    TForm37 form(QStringLiteral("/nonexistent"));
    int sounds = 0;
    form.setAlarmSound([&sounds] { ++sounds; }, 100);
    // The bus answers a call to a name nobody has with an error; wait for it to come back.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    Battery(form, TReceiveStamp::Now(), 0, 10, 6.0);
    QCOMPARE(sounds, 1);
    QCOMPARE(QDBusConnection::sessionBus().call(ping).type(), QDBusMessage::ErrorMessage);
    QCOMPARE(FService.notices.size(), before);
    QCOMPARE(form.Watch().Active().size(), std::size_t(1));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

int main(int argc, char** argv)
{
    const TPrivateSessionBus bus; // before the application, which may look for a bus
    QApplication application(argc, argv);
    TNotificationsTest test(QString::fromStdString(bus.Address()));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notifications.moc"
