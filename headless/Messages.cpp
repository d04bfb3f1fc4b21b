#include "headless/Messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "headless/ServiceNotify.h"
#include "system/DataFile.h"

namespace {

constexpr char kProgramName[] = "corvinetta-capture";

// The writer's failure text names the record after this lead-in, in the window's language.
const char kWriterLeadIn[] = "Не удалось записать файл ";

// The length of the UTF-8 character that starts at the index, 0 when the bytes there are
// none: a stray or cut continuation byte, an overlong form, a surrogate, past U+10FFFF.
size_t Utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    size_t length = 0;
    unsigned low = 0x80;  // the second byte's range, narrower after some leads
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// The text with its control characters written as escapes (\n, \r, \t, \x1B), and so every
// byte that is no part of a UTF-8 character (a name from a file saved in a code page): a port
// or folder named with a line end in it still shows as one line, a log read as UTF-8 stays
// whole, and each shows what it holds.
std::string Escaped(const std::string& text) {
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const size_t length = byte >= 0x80 ? Utf8Length(text, at) : 1;
        if (byte >= 0x20 && byte != 0x7F && length != 0) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        }
        ++at;
    }
    return shown;
}

}  // namespace

CMessages::CMessages(int descriptor)
    : m_descriptor(descriptor), m_journal(DescriptorIsJournal(descriptor)) {}

CMessages::CMessages(Sink sink) : m_descriptor(-1), m_journal(false), m_sink(std::move(sink)) {}

void CMessages::Line(const std::string& text, Priority priority) {
    std::string line = Escaped(text);  // one event, one line
    if (m_sink) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sink(line, priority);
        return;
    }
    if (m_journal) {
        // Built by appending: MinGW's GCC 12 at -O3 takes "<" + ... + line for an
        // overlapping copy (-Wrestrict).
        std::string lead(1, '<');
        lead += std::to_string(static_cast<int>(priority));
        lead += '>';
        line = lead + line;
    }
    line += '\n';
    std::lock_guard<std::mutex> hold(m_lock);
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t wrote = write(m_descriptor, at, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;  // nowhere to tell it: the capture goes on regardless
        }
        at += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

void CMessages::Named(const std::string& text, Priority priority) {
    if (m_sink) {
        Line(text, priority);
        return;
    }
    std::string named(kProgramName);  // appended, as in Line, for MinGW's -Wrestrict
    named += ": ";
    named += text;
    Line(named, priority);
}

void CMessages::Connected(const CByteString& port, uint32_t speed) {
    Line(std::string("connected to ") + port.Text() + " at " + std::to_string(speed) + " bit/s",
         Priority::Notice);
}

void CMessages::PassEnded(PassEnd how, int64_t records, int64_t bytes) {
    const char* why = how == PassEnd::Silence      ? "the line fell silent"
                      : how == PassEnd::LineFailed ? "the line failed"
                                                   : "stopped";
    Line(std::string("pass ended (") + why + "): " + std::to_string(records) +
             (records == 1 ? " record" : " records") + " stored, " + std::to_string(bytes) +
             " bytes received",
         how == PassEnd::LineFailed ? Priority::Warning : Priority::Info);
}

void CMessages::Waiting(const CByteString& port, const std::string& reason,
                        const std::string& hint) {
    std::string text = std::string("waiting for ") + port.Text() + ": " + reason;
    if (!hint.empty()) {
        text += " (" + hint + ")";
    }
    Line(text + "; retrying every 4 s", Priority::Warning);
}

void CMessages::StorageFailed(const CByteString& failure) {
    Line(StorageFailureText(failure) + "; capture goes on", Priority::Error);
}

std::string WithoutLineEnd(const std::string& text) {
    const size_t end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string StorageFailureText(const CByteString& failure) {
    std::string text = failure.Text();
    std::string reason;
    const size_t lineEnd = text.rfind('\n');  // the path before it may hold one too
    if (lineEnd != std::string::npos) {
        reason = text.substr(lineEnd + 1);
        text.resize(lineEnd);
    }
    if (text.rfind(kWriterLeadIn, 0) == 0) {
        text.erase(0, sizeof kWriterLeadIn - 1);
    }
    text = ShownPath(CByteString(text.c_str())).Text();
    reason = WithoutLineEnd(reason);
    return "cannot store record " + text + (reason.empty() ? "" : ": " + reason);
}

void CMessages::StorageBack() {
    Line("records are stored again", Priority::Notice);
}

void CMessages::RecordNamed(const CByteString& path) {
    Line(std::string("record ") + ShownPath(path).Text(), Priority::Info);
}

void CMessages::LeftoverCut(const CByteString& path) {
    Line(CutLeftoverText(path).Text(), Priority::Warning);
}

void CMessages::Stopping(const char* what) {
    Line(std::string("ending on ") + what, Priority::Notice);
}
