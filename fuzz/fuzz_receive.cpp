// Received bytes, cut into batches by the input itself, through the line splitter, the
// model and every text the main window shows.

#include "LineSplitter.h"
#include "TelemetryView.h"
#include "uNolvar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace nolvar;

    TCutter cutter;
    TTelemetryView view;
    std::size_t lines = 0;
    cutter.setOnnewTimerEvent([&view](const std::string& kennung, TTimerRec aTimer) {
        view.CutterNewTimerEvent(kennung, aTimer);
        (void)aTimer.counttoTimeStr();
    });
    cutter.setOnnewComData([&](const std::string& line) {
        view.CutterNewComData(cutter, line);
        ++lines;
    });

    TLineSplitter splitter;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::size_t batch = 1;
    while (position < bytes.size()) {
        // Batch sizes follow the bytes themselves: 1 to 64, or a long one.
        const std::size_t length = std::min(batch, bytes.size() - position);
        splitter.Add(bytes.substr(position, length),
                     [&cutter](const std::string& line) { cutter.readComData(line); });
        position += length;
        batch = (static_cast<unsigned char>(bytes[position - 1]) % 64) + 1;
        if (batch == 64) {
            batch = 1500;
        }
        if (splitter.Pending().size() >= TLineSplitter::kDefaultMaxBufferSize) {
            std::abort(); // the rest must never hold 1024 characters or more
        }
    }
    if (view.texts().ListBox1.size() > TTelemetryView::kMaxListEntries ||
        view.texts().ListBox1.size() != std::min(lines, TTelemetryView::kMaxListEntries)) {
        std::abort();
    }
    return 0;
}
