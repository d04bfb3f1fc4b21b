#include "settings/SettingsCheck.h"

#include <cstdlib>
#include <cstring>

namespace {

// What the text holds beyond a whole 32-bit number (which Get would wrap), or empty when it is
// one: an optional sign, then digits only.
std::string NumberProblem(const char* text) {
    const bool negative = *text == '-';
    const char* digits = negative || *text == '+' ? text + 1 : text;
    const size_t count = std::strspn(digits, "0123456789");
    if (count == 0) {
        return "holds no number";
    }
    if (digits[count] != '\0') {
        return "holds text after its number";
    }
    const char* significant = digits + std::strspn(digits, "0");
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    const bool beyond =
        std::strlen(significant) > 10 || std::strtoll(significant, nullptr, 10) > limit;
    return beyond ? "is beyond a 32-bit number" : "";
}

}  // namespace

CTypedValue ReadWholeSetting(CSettingsFile& store, const char* key, const SettingsWarning& warn) {
    const CTypedValue text = store.Get(key, ValueKind::Text);
    if (text.GetKind() != ValueKind::Text) {
        return store.Get(key, ValueKind::Long);  // missing, or an unbound store's Long 0
    }
    CTypedValue number = text.ConvertTo(ValueKind::Long);
    const CByteString written = text.ToText();
    const std::string problem = NumberProblem(written.Text());
    if (!problem.empty() && warn) {
        warn(std::string(key) + "=" + written.Text() + " " + problem + "; taking " +
             std::to_string(number.AsLong()));
    }
    return number;
}

void WarnRepeatedKeys(const CSettingsFile& store, const SettingsWarning& warn) {
    if (!warn) {
        return;
    }
    for (const CByteString& key : store.RepeatedKeys()) {
        warn(std::string(key.Text()) + " is given more than once; taking the first");
    }
}

LineFault FindLineFault(const CByteString& port, int32_t speed, const SerialLineFormat& format) {
    if (WithoutBlanks(port).Length() == 0) {
        return LineFault::NoPort;
    }
    if (speed <= 0) {
        return LineFault::SpeedNotAboveZero;
    }
    const SerialLineSettings line{static_cast<uint32_t>(speed), format.parity, format.dataBits,
                                  format.stop, format.flow};
    return SerialLineProblem(line).Length() != 0 ? LineFault::DataAndStopBits : LineFault::None;
}

LineFault OpenFailureFault(SerialFailure failure) {
    return failure == SerialFailure::NotATerminal ? LineFault::NoTerminal : LineFault::None;
}
