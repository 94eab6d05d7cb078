// SPDX-License-Identifier: GPL-3.0-or-later
// Received bytes, cut into batches by the input itself, through the line splitter, the
// model and every text the main window shows.

#include "ReceivePipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace nolvar;

    TReceivePipeline pipeline;
    std::uint64_t lines = 0;
    pipeline.SubscribeLines([&lines](const TReceivedLinePtr& line) {
        // Every line is numbered in order, and its timer texts can be made.
        if (line->number != ++lines) {
            std::abort();
        }
        (void)line->values.ascentTimer.counttoTimeStr();
        (void)line->values.descentTimer.counttoTimeStr();
    });

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::size_t batch = 1;
    while (position < bytes.size()) {
        // Batch sizes follow the bytes themselves: 1 to 64, or a long one.
        const std::size_t length = std::min(batch, bytes.size() - position);
        pipeline.Receive(bytes.substr(position, length), TReceiveTime{});
        position += length;
        batch = (static_cast<unsigned char>(bytes[position - 1]) % 64) + 1;
        if (batch == 64) {
            batch = 1500;
        }
        if (pipeline.Pending().size() >= TLineSplitter::kDefaultMaxBufferSize) {
            std::abort(); // the rest must never hold 1024 characters or more
        }
    }
    const std::size_t listed = pipeline.Texts().ListBox1.size();
    if (listed > TTelemetryView::kMaxListEntries ||
        listed != std::min<std::uint64_t>(lines, TTelemetryView::kMaxListEntries)) {
        std::abort();
    }
    return 0;
}
