/*
 * Turns the KEY=value text of a service instance into command-line arguments, and the options of
 * an install into such text. One table drives both directions: a row ties a key to the option it
 * becomes and to a function that takes its value out of the options. Reading has two steps, the
 * bytes of the file under a size limit, then the check of their encoding and the cut into lines
 * and arguments. These steps and the writer return 1, or 0 with the reason in error, and their
 * output counts only after a 1. The check of a service's name stands apart and uses no table.
 */
#include "headless/InstanceFile.h"

#include <cerrno>
#include <optional>

#include "headless/LineConfig.h"
#include "settings/SettingsFile.h"
#include "system/DataFile.h"
#include "system/SerialLineFormat.h"

namespace {

// One key of the file: the option it gives its value to, and where the value comes from in
// the options of an install. OPTIONS holds whole words of options instead.
struct InstanceKey {
    const char* key;
    const char* option;  // nullptr: the value is options as words
    // Gives nothing when the key is to stay out of the written file.
    std::optional<std::string> (*given)(const CaptureOptions& options);
};

std::optional<std::string> Number(const std::optional<int32_t>& value) {
    return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

// A line setting given on the command line, in the word the option and the key take.
std::optional<std::string> LineWord(LineField field, const std::optional<int32_t>& code) {
    return code ? std::optional<std::string>(LineValueWord(field, *code)) : std::nullopt;
}

const InstanceKey kKeys[] = {
    {"PORT", "--port", [](const CaptureOptions& o) { return o.port; }},
    {"SPEED", "--speed", [](const CaptureOptions& o) { return Number(o.speed); }},
    {"PAUSE", "--pause", [](const CaptureOptions& o) { return Number(o.pause); }},
    {"BITS", "--data-bits",
     [](const CaptureOptions& o) { return LineWord(LineField::DataBits, o.dataBits); }},
    {"PARITY", "--parity",
     [](const CaptureOptions& o) { return LineWord(LineField::Parity, o.parity); }},
    {"STOP", "--stop-bits",
     [](const CaptureOptions& o) { return LineWord(LineField::StopBits, o.stopBits); }},
    {"FLOW", "--flow", [](const CaptureOptions& o) { return LineWord(LineField::Flow, o.flow); }},
    {"RECORDS", "--records",
     [](const CaptureOptions& o) {
         // The folder is a plain string with a default, so a default-made object tells whether it
         // was changed; a folder given in the default's own words is not written.
         return o.records != CaptureOptions().records ? std::optional<std::string>(o.records)
                                                      : std::nullopt;
     }},
    {"OPTIONS", nullptr,
     [](const CaptureOptions& o) {
         std::string words = o.verbose ? "--verbose" : "";
         if (o.once) {
             words += words.empty() ? "--once" : " --once";
         }
         return words.empty() ? std::nullopt : std::optional<std::string>(words);
     }},
};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // Without this return a text of blanks alone would reach substr with npos, which throws.
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Unquoted(const std::string& value) {
    // The size test keeps a lone quote from being taken as its own pair. Only one outer pair goes,
    // and there are no escapes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t", at);
        // For the last word end is npos: substr cuts the huge count at the end of the text, and
        // the next search from npos ends the loop.
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The match is exact, case included: "port" is not PORT.
const InstanceKey* KeyNamed(const std::string& name) {
    for (const InstanceKey& key : kKeys) {
        if (name == key.key) {
            return &key;
        }
    }
    return nullptr;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Why the text is no text of single bytes, as Notepad saves "Unicode": the encoding its mark
// or its first character's zero byte shows; empty for a text of single bytes.
std::string EncodingProblem(const std::string& text) {
    // A text that begins 'P', NUL shows little-endian, one that begins NUL, 'P' big-endian. This
    // comes before the plain search for NUL, which would catch such text too but could not name
    // the encoding.
    const bool little =
        text.rfind("\xFF\xFE", 0) == 0 || (text.size() >= 2 && text[0] != '\0' && text[1] == '\0');
    const bool big =
        text.rfind("\xFE\xFF", 0) == 0 || (text.size() >= 2 && text[0] == '\0' && text[1] != '\0');
    if (little || big) {
        return std::string("the file is in UTF-16 (") + (little ? "little" : "big") +
               "-endian); save it as UTF-8";
    }
    return text.find('\0') != std::string::npos ? "the file holds NUL bytes: save it as UTF-8 text"
                                                : "";
}

}  // namespace

int ReadInstanceFile(const CByteString& path, std::string& text, std::string& error) {
    text.clear();
    CDataFile file;
    // As a settings file is read: no FIFO or device holds the start up, no huge file fills
    // the memory.
    if (!file.OpenRegular(path, kAccessRead, kOpenExisting, kShareRead)) {
        error = FileReadRefusal(file.Error() == FileError::BadFile ? EINVAL : file.SystemError());
        return 0;
    }
    CByteString chunk;
    for (uint32_t got = 0; (got = file.Read(chunk, 4096)) > 0;) {
        text.append(chunk.Text(), got);
        // Tested after each chunk, so at most 4096 bytes beyond the limit are ever held; a file of
        // exactly the limit passes.
        if (text.size() > CSettingsFile::kMaxFileBytes) {
            error = FileReadRefusal(EFBIG);
            return 0;
        }
    }
    // A read of 0 bytes ends the loop at the end of the file and on a failure alike; without this
    // test a file read in part would pass as whole.
    if (file.Error() != FileError::None) {
        error = FileReadRefusal(file.SystemError());
        return 0;
    }
    return 1;
}

int InstanceArguments(const std::string& text, std::vector<std::string>& arguments,
                      std::string& error) {
    arguments.clear();
    error = EncodingProblem(text);
    if (!error.empty()) {
        return 0;
    }
    // Notepad may save UTF-8 with a mark before the first line.
    size_t start = text.rfind(kByteOrderMark, 0) == 0 ? sizeof kByteOrderMark - 1 : 0;
    // Blank lines and remarks are counted too, so the number in an error is the one an editor
    // shows.
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Must come before the trimming, which takes only spaces and tabs.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        line = Trimmed(line);
        // A remark needs a line of its own: a '#' after a value is part of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        // The first '=' divides the line, so a value may hold more of them.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = "line " + std::to_string(number) + " is no KEY=value";
            return 0;
        }
        const std::string name = Trimmed(line.substr(0, equals));
        const InstanceKey* key = KeyNamed(name);
        if (key == nullptr) {
            error = "line " + std::to_string(number) + ": unknown key " + name;
            return 0;
        }
        // Blanks outside the quotes go first, then the quotes, so blanks inside them are kept.
        const std::string value = Unquoted(Trimmed(line.substr(equals + 1)));
        // Told by its key: the option it would become is none the operator wrote.
        if (key->option != nullptr && Trimmed(value).empty()) {
            error = "line " + std::to_string(number) + ": " + name + " is empty";
            return 0;
        }
        if (key->option == nullptr) {
            // Quotes inside the text do not hold words together here, and an empty OPTIONS adds
            // nothing.
            for (const std::string& word : Words(value)) {
                arguments.push_back(word);
            }
        } else {
            // Option and value form one argument, so a value with blanks stays whole: PORT=COM3
            // gives --port=COM3.
            arguments.push_back(std::string(key->option) + "=" + value);
        }
    }
    return 1;
}

int InstanceFileText(const CaptureOptions& options, const std::string& heading, std::string& text,
                     std::string& error) {
    // The table has no key for a settings file, so the option would be lost without a word.
    if (options.settings) {
        error = "a service takes its line from --port and the other options, not --settings";
        return 0;
    }
    text = "# " + heading + "\r\n";
    for (const InstanceKey& key : kKeys) {
        const std::optional<std::string> value = key.given(options);
        if (!value) {
            continue;
        }
        for (const char c : *value) {
            // A line end in a value would start a new line, read back as a key of its own. The
            // cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
            // count as below 0x20.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                error = std::string("the value of ") + key.key + " holds a control character";
                return 0;
            }
        }
        text += std::string(key.key) + "=" + *value + "\r\n";
    }
    return 1;
}

std::string ServiceNameProblem(const std::string& option, const std::string& name) {
    bool allowed = !name.empty() && name.size() <= 64 && name[0] != '-';
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        allowed = allowed && (letter || digit || c == '-' || c == '_');
    }
    if (!allowed) {
        return option +
               " needs a NAME of 1 to 64 letters, digits, '-' and '_', not beginning with '-'";
    }
    std::string upper = name;
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Exactly four characters: com7 is refused as COM7, while COM and COM10 pass.
    const bool numbered = upper.size() == 4 &&
                          (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
                          upper[3] >= '0' && upper[3] <= '9';
    if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") {
        return option + ": " + name +
               " is the name of a device in every folder of Windows (CON, PRN, AUX, NUL, "
               "COM0 to COM9, LPT0 to LPT9, in any case); choose another NAME";
    }
    return "";
}
