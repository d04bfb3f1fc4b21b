#pragma once
// CMessages: what the capture tells, one line each on standard error, with no colours and no
// time stamps (a journal adds its own), led by their priority when standard error is the
// journal, control characters (a line end in a port's name, say) and bytes that are no UTF-8
// written as escapes such as \n and \xFF, paths with the system's own separator. Safe to
// call from the worker thread: each line goes out in one write, under a lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "capture/CaptureEngine.h"
#include "text/ByteString.h"

// The weight of a line, as syslog numbers it; the journal files a line under the prefix
// "<n>" it starts with.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

class CMessages {
public:
    explicit CMessages(int descriptor = 2);
    // Each line (escaped, without its line end) goes to the sink instead: a Windows service
    // has no standard error, and tells the event log or a log file.
    using Sink = std::function<void(const std::string& line, Priority priority)>;
    explicit CMessages(Sink sink);

    void Connected(const CByteString& port, uint32_t speed);
    void PassEnded(PassEnd how, int64_t records, int64_t bytes);
    // reason: the system's text; hint: what to look at when the open was refused, or empty.
    void Waiting(const CByteString& port, const std::string& reason, const std::string& hint);
    // failure: the record writer's text, "<what> <record path>\n<reason>".
    void StorageFailed(const CByteString& failure);
    void StorageBack();
    void RecordNamed(const CByteString& path);
    void LeftoverCut(const CByteString& path);
    // what: the stop's name, as CStopWait::StopName gives it (SIGTERM, Ctrl+C).
    void Stopping(const char* what);
    void Line(const std::string& text, Priority priority);
    // A line of the command's own (a refusal at the start, say), led by the program's name as
    // a command's errors are: "corvinetta-capture: <text>". A service's log names its source
    // already: there the text comes alone.
    void Named(const std::string& text, Priority priority);

private:
    std::mutex m_lock;
    int m_descriptor;
    bool m_journal;
    Sink m_sink;
};

// The system's text of an error without the line end that Windows ends it with, to join a
// line of the command's own.
std::string WithoutLineEnd(const std::string& text);

// "cannot store record <record path>: <reason>", from the record writer's text.
std::string StorageFailureText(const CByteString& failure);
