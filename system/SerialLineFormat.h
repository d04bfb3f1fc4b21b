#pragma once
// The line as the device speaks it: data bits, parity, stop bits and flow control, in the
// codes CSerialPort::Open takes, with the one spelling of each value that the settings file,
// the command line and the settings window share, and the short text the main window shows.
//
// The words: data bits 5 to 8; parity none, odd, even, mark, space; stop bits 1, 1.5, 2; flow
// xonxoff, rtscts, none. The defaults (8, none, 1, xonxoff) are the line the program always
// used. 1.5 stop bits exist only with 5 data bits; the port refuses other pairs at open.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/SerialPort.h"
#include "text/ByteString.h"

struct SerialLineFormat {
    int32_t dataBits = 8;
    int32_t parity = kParityNone;
    int32_t stop = kStopOne;
    int32_t flow = kFlowXonXoff;

    bool operator==(const SerialLineFormat&) const = default;
};

// The four settings of a line, each with its list of values.
enum class LineField { DataBits, Parity, StopBits, Flow };
inline constexpr LineField kLineFields[] = {LineField::DataBits, LineField::Parity,
                                            LineField::StopBits, LineField::Flow};

struct LineValue {
    const char* word;  // as written in the settings file and given on the command line
    int32_t code;      // the port's code (the number itself for data bits)
};

// A field's values in the order they are offered.
size_t LineValueCount(LineField field);
const LineValue& LineValueAt(LineField field, size_t index);
// The position of the code in the field's list; -1 when it is none of them.
int LineValueIndex(LineField field, int32_t code);
// The code of the word (exact, lower case); false when it is none of the field's words.
bool ParseLineValue(LineField field, std::string_view word, int32_t& code);
// The word of the code; "" when it is none of the field's codes.
const char* LineValueWord(LineField field, int32_t code);
// The list of the field's words for messages: "none, odd, even, mark, space".
CByteString LineValueWords(LineField field);

int32_t LineFieldCode(const SerialLineFormat& format, LineField field);
void SetLineFieldCode(SerialLineFormat& format, LineField field, int32_t code);

// The line in the usual short form: data bits, the parity's letter (N, O, E, M, S), stop bits,
// then the flow control when it is not XON/XOFF: "8N1", "7E1 RTS/CTS", "8N1 без XON".
CByteString ShortLineText(const SerialLineFormat& format);
