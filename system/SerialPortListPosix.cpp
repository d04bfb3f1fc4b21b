#include "system/SerialPortListPosix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "system/FileCallsPosix.h"
#include "system/FolderReader.h"

// Only links are read and only sysfs attributes are opened; under the device root nothing is
// opened, a node's presence is asked of stat.

namespace {

// The built-in ports first, then USB adapters, then modems and boards (CDC ACM), then the
// rest (ttyAMA, ttyXRUSB, rfcomm, ...).
int KindRank(const std::string& name) {
    const std::string kind = name.substr(0, name.find_first_of("0123456789"));
    return kind == "ttyS" ? 0 : kind == "ttyUSB" ? 1 : kind == "ttyACM" ? 2 : 3;
}

std::vector<std::string> SortedNames(const std::string& folder, bool byKind) {
    std::vector<CByteString> names;
    ListDirectory(CByteString(folder.c_str()), names);
    std::vector<std::string> out;
    for (const CByteString& name : names) {
        out.emplace_back(name.Text());
    }
    std::sort(out.begin(), out.end(), [byKind](const std::string& a, const std::string& b) {
        const int rankA = byKind ? KindRank(a) : 0;
        const int rankB = byKind ? KindRank(b) : 0;
        return rankA != rankB ? rankA < rankB : PortNameBefore(a.c_str(), b.c_str());
    });
    return out;
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = FileCalls().readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return FileCalls().realpath(path.c_str(), resolved) != nullptr ? resolved : std::string();
}

bool Exists(const std::string& path) {
    struct stat info {};
    return FileCalls().stat(path.c_str(), &info) == 0;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A sysfs attribute's text without its line end; empty when there is none.
std::string Attribute(const std::string& path) {
    const int fd = FileCalls().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = FileCalls().read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || text.size() > 4096) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    FileCalls().close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

void Join(std::string& text, const std::string& part) {
    if (!part.empty()) {
        text += text.empty() ? part : ", " + part;
    }
}

// The kernel's names of the UART types (serial_core.h), 0 being no hardware.
std::string UartTypeName(const std::string& type) {
    static const char* const kNames[] = {"",       "8250",  "16450",   "16550", "16550A",
                                         "Cirrus", "16650", "16650V2", "16750", "Startech",
                                         "16C950", "16654", "16850",   "RSA"};
    const int number = std::atoi(type.c_str());
    return number > 0 && number < static_cast<int>(std::size(kNames)) ? kNames[number] : "";
}

// Maker, product and serial number of the USB device the port belongs to: the first folder
// up from the port's device that carries a USB vendor id.
std::string UsbDescription(const std::string& device, const std::string& sysRoot) {
    for (std::string folder = device; folder.size() > sysRoot.size();
         folder = folder.substr(0, folder.find_last_of('/'))) {
        if (!Exists(folder + "/idVendor")) {
            continue;
        }
        std::string text = Attribute(folder + "/manufacturer");
        const std::string product = Attribute(folder + "/product");
        text += text.empty() || product.empty() ? product : " " + product;
        if (text.empty()) {
            text =
                "USB " + Attribute(folder + "/idVendor") + ":" + Attribute(folder + "/idProduct");
        }
        const std::string serial = Attribute(folder + "/serial");
        Join(text, serial.empty() ? serial : "serial " + serial);
        return text;
    }
    return {};
}

struct TtyFound {
    bool present = false;
    std::string description;
};

// A tty is a port when a driver is bound to its device; a UART slot also needs hardware
// behind it, as its type says (the kernel shows every possible 8250 port, most with none).
TtyFound DescribeTty(const std::string& sysRoot, const std::string& name) {
    const std::string tty = sysRoot + "/class/tty/" + name;
    const std::string driver = BaseName(LinkTarget(tty + "/device/driver"));
    if (driver.empty()) {
        return {};
    }
    const std::string type = Attribute(tty + "/type");
    if (!type.empty() && std::atoi(type.c_str()) == 0) {
        return {};
    }
    TtyFound found;
    found.present = true;
    const std::string device = Resolved(tty + "/device");
    found.description = device.empty() ? "" : UsbDescription(device, Resolved(sysRoot));
    if (found.description.empty() && !type.empty()) {
        const std::string typeName = UartTypeName(type);
        found.description = (typeName.empty() ? driver : typeName) + " UART";
        const std::string port = Attribute(tty + "/port");
        if (!port.empty() && std::strtoul(port.c_str(), nullptr, 0) != 0) {
            Join(found.description, "I/O " + port);
        }
        const std::string irq = Attribute(tty + "/irq");
        if (std::atoi(irq.c_str()) != 0) {
            Join(found.description, "IRQ " + irq);
        }
    }
    if (found.description.empty()) {
        found.description = driver;
    }
    return found;
}

SerialPortEntry Entry(const std::string& name, const std::string& description) {
    return {CByteString(name.c_str()), CByteString(description.c_str())};
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPortsUnder(const char* devRoot, const char* sysRoot) {
    const std::string dev = devRoot;
    const std::string sys = sysRoot;
    std::vector<SerialPortEntry> ports;
    // udev's names, which stay with the adapter whatever number the kernel gives it.
    const std::string byId = dev + "/serial/by-id";
    for (const std::string& name : SortedNames(byId, false)) {
        const std::string link = byId + "/" + name;
        const std::string target = LinkTarget(link);
        if (target.empty() || !Exists(link)) {
            continue;  // not a link, or one to a device that has gone
        }
        const std::string device =
            (std::filesystem::path(byId) / target).lexically_normal().string();
        std::string description = device;
        Join(description, DescribeTty(sys, BaseName(device)).description);
        ports.push_back(Entry(link, description));
    }
    for (const std::string& name : SortedNames(sys + "/class/tty", true)) {
        const TtyFound tty = DescribeTty(sys, name);
        if (tty.present && Exists(dev + "/" + name)) {
            ports.push_back(Entry(dev + "/" + name, tty.description));
        }
    }
    return ports;
}

std::vector<SerialPortEntry> ListSerialPorts() {
    return ListSerialPortsUnder("/dev", "/sys");
}
