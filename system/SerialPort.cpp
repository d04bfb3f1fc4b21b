// The serial port's parts that do not talk to the system, built on every system.

#include "system/SerialPortCommon.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

std::mutex s_sinkMutex;
SerialMessageSink s_sink;

}  // namespace

SerialMessageSink SetSerialMessageSink(SerialMessageSink sink) {
    std::lock_guard<std::mutex> guard(s_sinkMutex);
    return std::exchange(s_sink, std::move(sink));
}

bool PassToSerialMessageSink(const CByteString& text) {
    SerialMessageSink sink;
    {
        std::lock_guard<std::mutex> guard(s_sinkMutex);
        sink = s_sink;
    }
    if (!sink) {
        return false;
    }
    sink(text);
    return true;
}

bool CloseEnough(uint32_t wanted, uint32_t got) {
    uint64_t difference = wanted > got ? wanted - got : got - wanted;
    return difference * 50 <= wanted;
}

namespace {

std::string_view TrimmedSpaces(const CByteString& name) {
    std::string_view text(name.Text(), name.Length());
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

CByteString WithoutSurroundingSpaces(const CByteString& name) {
    const std::string_view text = TrimmedSpaces(name);
    CByteString trimmed;
    trimmed.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    return trimmed;
}

long ComPortNumber(const CByteString& name) {
    std::string_view text = TrimmedSpaces(name);
    if (!text.empty() && text.back() == ':') {
        text.remove_suffix(1);
    }
    // Up to six digits keep the number well inside a long.
    if (text.size() < 4 || text.size() > 9) {
        return 0;
    }
    for (size_t i = 0; i < 3; ++i) {
        if ((text[i] | 0x20) != "com"[i]) {
            return 0;
        }
    }
    long number = 0;
    for (char digit : text.substr(3)) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + (digit - '0');
    }
    return number;
}
