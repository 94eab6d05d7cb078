#include "Replay.h"

#include "ReceivePipeline.h"

#include <array>
#include <istream>
#include <ostream>

namespace nolvar {

std::string JsonString(std::string_view latin1)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char character : latin1) {
        const auto code = static_cast<unsigned char>(character);
        if (code == '"' || code == '\\') {
            json += '\\';
            json += character;
        } else if (code < 0x20 || code == 0x7f) {
            json += "\\u00";
            json += kHex[code >> 4];
            json += kHex[code & 0xf];
        } else if (code < 0x80) {
            json += character;
        } else {
            json += static_cast<char>(0xc0 | (code >> 6));
            json += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    json += '"';
    return json;
}

std::string TextsAsJson(const TTelemetryTexts& texts)
{
    const std::array<std::pair<const char*, const std::string*>, 10> labels = {{
        {"lbBattery", &texts.lbBattery},
        {"lbCharging", &texts.lbCharging},
        {"lbCapacity", &texts.lbCapacity},
        {"lbCharge", &texts.lbCharge},
        {"lbBaroP", &texts.lbBaroP},
        {"lbBaroT", &texts.lbBaroT},
        {"lbAscentTimer", &texts.lbAscentTimer},
        {"lbdescenttimer", &texts.lbdescenttimer},
        {"status0", &texts.StatusBar1[0]},
        {"status1", &texts.StatusBar1[1]},
    }};
    std::string json = "{";
    for (const auto& [name, text] : labels) {
        json += '"';
        json += name;
        json += "\":";
        json += JsonString(*text);
        json += ',';
    }
    json += "\"ListBox1\":[";
    for (std::size_t i = 0; i < texts.ListBox1.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        json += JsonString(texts.ListBox1[i]);
    }
    json += "]}";
    return json;
}

void Replay(std::istream& capture, std::ostream& out)
{
    TReceivePipeline pipeline;
    pipeline.SubscribeLines(
        [&out](const TReceivedLinePtr& line) { out << TextsAsJson(line->texts) << '\n'; });

    std::array<char, 4096> buffer{};
    while (capture) {
        capture.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(capture.gcount());
        if (count == 0) {
            break;
        }
        pipeline.Receive(std::string_view(buffer.data(), count), TReceiveClock::now());
    }
    out.flush();
}

} // namespace nolvar
