/*
 * Constant tables pair the word of each line value with its port code, and ValuesOf picks the
 * table for a field. Counting, indexing, parsing and spelling all go through that lookup, so they
 * agree on the values and their order. LineFieldCode and SetLineFieldCode connect a field to its
 * member of SerialLineFormat, and ShortLineText builds the display text from the same words plus a
 * separate table of parity letters.
 */
#include "system/SerialLineFormat.h"

#include <iterator>
#include <span>

namespace {

constexpr LineValue kDataBits[] = {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
constexpr LineValue kParities[] = {{"none", kParityNone},
                                   {"odd", kParityOdd},
                                   {"even", kParityEven},
                                   {"mark", kParityMark},
                                   {"space", kParitySpace}};
constexpr LineValue kStopBits[] = {{"1", kStopOne}, {"1.5", kStopOneAndHalf}, {"2", kStopTwo}};
// kFlowCtsDtr, kFlowDsrRts and kFlowDsrDtr have no row here, so LineValueIndex gives -1 and
// LineValueWord "" for them.
constexpr LineValue kFlows[] = {
    {"xonxoff", kFlowXonXoff}, {"rtscts", kFlowRtsCts}, {"none", kFlowNone}};

std::span<const LineValue> ValuesOf(LineField field) {
    switch (field) {
        case LineField::DataBits:
            return kDataBits;
        case LineField::Parity:
            return kParities;
        case LineField::StopBits:
            return kStopBits;
        case LineField::Flow:
            return kFlows;
    }
    // Reached only by a value outside the enum: the empty span makes the count 0 and every search
    // fail.
    return {};
}

// Indexed by the parity code: even, mark, none, odd, space.
constexpr char kParityLetters[] = {'E', 'M', 'N', 'O', 'S'};

}  // namespace

size_t LineValueCount(LineField field) {
    return ValuesOf(field).size();
}

// The index must be below LineValueCount(field), since the span does not check it. The reference
// points into a constant table and stays valid for the whole run.
const LineValue& LineValueAt(LineField field, size_t index) {
    return ValuesOf(field)[index];
}

int LineValueIndex(LineField field, int32_t code) {
    const std::span<const LineValue> values = ValuesOf(field);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].code == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// code is written only on a match, so the caller's earlier value survives an unknown word.
bool ParseLineValue(LineField field, std::string_view word, int32_t& code) {
    for (const LineValue& value : ValuesOf(field)) {
        if (word == value.word) {
            code = value.code;
            return true;
        }
    }
    return false;
}

const char* LineValueWord(LineField field, int32_t code) {
    const int index = LineValueIndex(field, code);
    return index >= 0 ? ValuesOf(field)[static_cast<size_t>(index)].word : "";
}

CByteString LineValueWords(LineField field) {
    CByteString words;
    for (const LineValue& value : ValuesOf(field)) {
        if (words.Length() != 0) {
            words.Append(", ");
        }
        words.Append(value.word);
    }
    return words;
}

int32_t LineFieldCode(const SerialLineFormat& format, LineField field) {
    switch (field) {
        case LineField::DataBits:
            return format.dataBits;
        case LineField::Parity:
            return format.parity;
        case LineField::StopBits:
            return format.stop;
        case LineField::Flow:
            return format.flow;
    }
    return 0;
}

void SetLineFieldCode(SerialLineFormat& format, LineField field, int32_t code) {
    switch (field) {
        case LineField::DataBits:
            format.dataBits = code;
            break;
        case LineField::Parity:
            format.parity = code;
            break;
        case LineField::StopBits:
            format.stop = code;
            break;
        case LineField::Flow:
            format.flow = code;
            break;
    }
}

CByteString ShortLineText(const SerialLineFormat& format) {
    CByteString text(LineValueWord(LineField::DataBits, format.dataBits));
    // The code is used as an array index below, so anything outside 0 to 4 must be caught first;
    // it shows as '?'. Data or stop bits without a word add nothing: 8 data bits, parity 7 and one
    // stop bit give "8?1".
    const bool knownParity =
        format.parity >= 0 && format.parity < static_cast<int32_t>(std::size(kParityLetters));
    const char parity[2] = {knownParity ? kParityLetters[format.parity] : '?', '\0'};
    text.Append(parity);
    text.Append(LineValueWord(LineField::StopBits, format.stop));
    if (format.flow == kFlowRtsCts) {
        text.Append(" RTS/CTS");
    } else if (format.flow == kFlowNone) {
        text.Append(" без XON");
    }
    return text;
}
