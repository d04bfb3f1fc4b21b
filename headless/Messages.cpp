#include "headless/Messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "headless/ServiceNotify.h"

namespace {

// The writer's failure text names the record after this lead-in, in the window's language.
const char kWriterLeadIn[] = "Не удалось записать файл ";

// The text with its control characters written as escapes (\n, \r, \t, \x1B): a port or
// folder named with a line end in it still shows as one line, and shows what it holds.
std::string Escaped(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        }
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
    reason = WithoutLineEnd(reason);
    return "cannot store record " + text + (reason.empty() ? "" : ": " + reason);
}

void CMessages::StorageBack() {
    Line("records are stored again", Priority::Notice);
}

void CMessages::RecordNamed(const CByteString& path) {
    Line(std::string("record ") + path.Text(), Priority::Info);
}

void CMessages::Stopping(const char* what) {
    Line(std::string("ending on ") + what, Priority::Notice);
}
