// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of the main window against a pseudo-terminal device: megabytes of random bytes
// mixed with valid device lines, and the device pulled out and plugged in again ten times in
// between. Every valid line must reach the model exactly once and in order, the window's
// list must stay bounded and the memory the program holds must not grow.

#include "WindowTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NOLVAR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOLVAR_TEST_ASAN 1
#endif
#endif

#ifdef NOLVAR_TEST_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace nolvar;
using namespace nolvar::test;

namespace {

constexpr int kLines = 100000;
constexpr int kReplugs = 10;
constexpr int kSegments = kReplugs + 1;
// Random bytes precede every tenth valid line, 0 to 2200 bytes at a time: about 11 MB.
constexpr int kGarbageEvery = 10;
constexpr std::uint64_t kGarbageMax = 2200;
constexpr std::size_t kGarbageAtLeast = 10'000'000;
constexpr std::uint64_t kSeed = 20240611;
constexpr std::size_t kWriteChunk = 4096;

// Valid line number n. Its kind is n modulo 5; the number is in one of its fields, so every
// line is different from every other.
std::string DeviceLine(int n)
{
    const std::string seq = std::to_string(n);
    switch (n % 5) {
    case 0:
        return "ADC " + seq + " " + std::to_string(n % 4096) + " " +
               std::to_string(4095 - n % 4096);
    case 1:
        return "BARO " + seq + " " + std::to_string(2000 + n % 1000) + " 101300";
    case 2:
        return "AscTimer 1 1 1 90000 180 " + seq;
    case 3:
        return "DescTimer 1 0 1 80000 240 " + seq;
    default:
        return "UCMAX " + seq;
    }
}

// The number of a valid line as received, or none for any other text.
std::optional<int> ValidLineNumber(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view number;
    if (fields.size() == 7 && (fields[0] == "AscTimer" || fields[0] == "DescTimer")) {
        number = fields[6];
    } else if (fields.size() >= 2 &&
               (fields[0] == "ADC" || fields[0] == "BARO" || fields[0] == "UCMAX")) {
        number = fields[1];
    } else {
        return std::nullopt;
    }
    int n = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (error != std::errc() || end != number.data() + number.size() || n < 0 || n >= kLines ||
        DeviceLine(n) != line) {
        return std::nullopt;
    }
    return n;
}

// Appends count random bytes (0 to 255). The engine's output is fixed by the standard, so
// the same seed gives the same bytes everywhere.
void AppendRandom(std::string& bytes, std::size_t count, std::mt19937_64& random)
{
    for (std::size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(random() & 0xFF);
    }
}

// The bytes of one stretch between two pluggings: valid lines [first, last), random bytes
// before every tenth one, each such run parted from the line by two line ends. Random bytes
// may leave an unterminated rest that the 1024-character rule throws away at a read boundary,
// possibly between a CR and its LF; the second pair keeps the valid line whole then (at worst
// a line holding a lone LF appears). The first line of a stretch follows the return of the
// device directly, so it would show any rest left from before.
std::string Stretch(int first, int last, std::mt19937_64& random, std::size_t& garbageBytes)
{
    std::string bytes;
    for (int n = first; n < last; ++n) {
        if (n % kGarbageEvery == 0 && n != first) {
            const auto count = static_cast<std::size_t>(random() % (kGarbageMax + 1));
            AppendRandom(bytes, count, random);
            garbageBytes += count;
            bytes += "\r\n\r\n";
        }
        bytes += DeviceLine(n);
        bytes += "\r\n";
    }
    return bytes;
}

// What the device leaves unfinished when it is pulled out: some random bytes and a line
// that it had only begun.
std::string CutOffTail(std::mt19937_64& random)
{
    std::string bytes;
    AppendRandom(bytes, 300, random);
    return bytes + "\r\n\r\nADC 1000 20";
}

// Resident memory of this process, in kB (VmRSS of /proc/self/status).
long ResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// The memory the program keeps, in kB, for the growth bound: its resident memory; under
// AddressSanitizer, whose quarantine of freed blocks alone lets the resident size grow by
// a few hundred megabytes, the heap in use instead.
long HeldKb()
{
#ifdef NOLVAR_TEST_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return ResidentKb();
#endif
}

// Runs the event loop (sleeping while nothing happens) until done(), or until progress()
// has stayed the same for idleMs.
bool RunUntil(
    const std::function<bool()>& done, int idleMs,
    const std::function<std::size_t()>& progress = [] { return std::size_t(0); })
{
    QTimer tick; // wakes the loop to look at done() while no bytes arrive
    tick.start(5);
    QElapsedTimer idle;
    idle.start();
    std::size_t seen = progress();
    while (!done()) {
        if (const std::size_t now = progress(); now != seen) {
            seen = now;
            idle.restart();
        } else if (idle.elapsed() > idleMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

class TSoakTest : public QObject
{
    Q_OBJECT

private slots:
    void randomBytesLinesAndReplugging();
};

void TSoakTest::randomBytesLinesAndReplugging()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    std::unique_ptr<TPtyPair> device = PlugIn(path);
    TForm37 form{QString::fromStdString(path)};
    whenModal<TComSetupFrm>(acceptDialog);
    form.FormCreate();
    QVERIFY(comPort(form).Connected());
    const auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));

    // Watch every line that reaches the window, right after the window's own handler.
    std::vector<int> validSeen;
    validSeen.reserve(kLines);
    std::size_t otherLines = 0;
    int longestList = 0;
    form.Pipeline().SubscribeLines([&](const TReceivedLinePtr& line) {
        if (const std::optional<int> n = ValidLineNumber(line->bytes)) {
            validSeen.push_back(*n);
        } else {
            ++otherLines;
        }
        longestList = std::max(longestList, list->count());
    });

    std::mt19937_64 random(kSeed);
    std::size_t garbageBytes = 0;
    std::size_t bytesWritten = 0;
    qint64 streamingMs = 0;
    const long residentBeforeKb = ResidentKb();
    const long heldBeforeKb = HeldKb();
    QElapsedTimer total;
    total.start();

    for (int segment = 0; segment < kSegments; ++segment) {
        const int first = kLines * segment / kSegments;
        const int last = kLines * (segment + 1) / kSegments;
        const std::string bytes = Stretch(first, last, random, garbageBytes);
        bytesWritten += bytes.size();

        // The device writes from a thread of its own, as fast as the pseudo-terminal takes
        // the bytes; this thread runs the window.
        QElapsedTimer streaming;
        streaming.start();
        std::atomic<bool> written = false;
        std::exception_ptr writeError;
        std::thread writer([&] {
            try {
                for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
                    device->write(std::string_view(bytes).substr(at, kWriteChunk));
                }
            } catch (...) {
                writeError = std::current_exception();
            }
            written = true;
        });
        // Lines arrive in order: once the last one is in, so is everything before it.
        const bool consumed =
            RunUntil([&] { return written && !validSeen.empty() && validSeen.back() >= last - 1; },
                     kPatienceMs, [&] { return validSeen.size() + otherLines; });
        writer.join();
        streamingMs += streaming.elapsed();
        if (writeError) {
            try {
                std::rethrow_exception(writeError);
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
        }
        QVERIFY2(consumed && validSeen.size() == static_cast<std::size_t>(last),
                 qPrintable(QStringLiteral("segment %1: %2 of %3 lines")
                                .arg(segment)
                                .arg(validSeen.size())
                                .arg(last)));
        // The window follows within a frame, and then shows exactly the newest line's texts.
        QTRY_COMPARE(listEntries(form).value(0),
                     QStringLiteral("-->  # %1").arg(QString::fromStdString(DeviceLine(last - 1))));
        QCOMPARE(displayedTexts(form), recordTexts(form.Pipeline().Last()->texts));
        if (segment == kSegments - 1) {
            break;
        }

        // Pull the device out while it is in the middle of something, once the port has
        // read the start of it.
        TBytesRead tailRead(comPort(form));
        const std::string tail = CutOffTail(random);
        device->write(tail);
        QVERIFY(tailRead.waitFor(tail.size()));
        device->closeMaster();
        std::filesystem::remove(path);
        QVERIFY2(RunUntil(
                     [&] {
                         return !comPort(form).Connected() &&
                                linkState(form).startsWith(QStringLiteral("link lost: "));
                     },
                     kPatienceMs),
                 qPrintable(linkState(form)));
        device = PlugIn(path);
        QVERIFY2(RunUntil(
                     [&] {
                         return comPort(form).Connected() &&
                                linkState(form).startsWith(QStringLiteral("link restored: "));
                     },
                     kPatienceMs),
                 qPrintable(linkState(form)));
    }
    const qint64 totalMs = total.elapsed();
    const long residentAfterKb = ResidentKb();
    const long heldAfterKb = HeldKb();

    // Every valid line exactly once and in order, none damaged by the random bytes around it
    // or by the pluggings.
    QCOMPARE(validSeen.size(), std::size_t(kLines));
    const auto wrong = std::find_if(validSeen.begin(), validSeen.end(), [&](const int& n) {
        return n != static_cast<int>(&n - validSeen.data());
    });
    QVERIFY2(wrong == validSeen.end(), qPrintable(QStringLiteral("line %1 arrived in place %2")
                                                      .arg(wrong == validSeen.end() ? -1 : *wrong)
                                                      .arg(wrong - validSeen.begin())));
    QVERIFY(garbageBytes >= kGarbageAtLeast);

    // The model holds the last line of each kind.
    const int lastAdc = kLines - 5, lastBaro = kLines - 4, lastAsc = kLines - 3,
              lastDesc = kLines - 2, lastUcmax = kLines - 1;
    QCOMPARE(int(form.Pipeline().Cutter().UBatterie().raw), lastAdc & 0xFFFF);
    QCOMPARE(int(form.Pipeline().Cutter().ULadepumpe().raw), lastAdc % 4096);
    QCOMPARE(double(form.Pipeline().Cutter().Baro_P()), lastBaro / 100.0);
    QCOMPARE(form.Pipeline().Cutter().AscentTimer().countdown, lastAsc);
    QCOMPARE(form.Pipeline().Cutter().DescentTimer().countdown, lastDesc);
    QCOMPARE(double(form.Pipeline().Cutter().UCcutoff()), lastUcmax / 10.0);

    QVERIFY2(longestList <= 20, qPrintable(QString::number(longestList)));
    QCOMPARE(list->count(), 20);

    const double seconds = static_cast<double>(streamingMs) / 1000.0;
    const auto linesHandled = static_cast<double>(validSeen.size() + otherLines);
    qInfo("soak: %d valid lines and %zu other lines, %.1f MB (%.1f MB random) in %.1f s "
          "(%.1f s with %d pluggings)",
          kLines, otherLines, static_cast<double>(bytesWritten) / 1e6,
          static_cast<double>(garbageBytes) / 1e6, seconds, static_cast<double>(totalMs) / 1000.0,
          kReplugs);
    qInfo("soak: %.0f lines/s, %.2f MB/s", linesHandled / seconds,
          static_cast<double>(bytesWritten) / 1e6 / seconds);
    qInfo("soak: resident memory %ld kB before, %ld kB after (%+ld kB)", residentBeforeKb,
          residentAfterKb, residentAfterKb - residentBeforeKb);
#ifdef NOLVAR_TEST_ASAN
    qInfo("soak: heap in use %ld kB before, %ld kB after (%+ld kB)", heldBeforeKb, heldAfterKb,
          heldAfterKb - heldBeforeKb);
#endif
    QVERIFY(heldBeforeKb > 0 && heldAfterKb > 0);
    QVERIFY2(heldAfterKb - heldBeforeKb < 64 * 1024,
             qPrintable(QString::number(heldAfterKb - heldBeforeKb)));
}

QTEST_MAIN(TSoakTest)
#include "tst_soak.moc"
