// The serial port's parts that do not talk to the system, built on every system.

#include "capture/SerialPortCommon.h"

#include <mutex>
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
