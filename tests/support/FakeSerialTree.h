#pragma once
// A small device tree as Linux shows its serial ports, built in a folder of the test's own:
// <root>/dev with udev's by-id links and the nodes (empty files), <root>/sys with the tty class,
// the devices behind it and their drivers. Every link is relative, as the kernel's are, so the
// two folders can also be bound over /dev and /sys in a mount namespace of a child's own.
//
// What it holds, and what a lister is to make of it:
//   ttyUSB0  an FTDI adapter (USB maker, product, serial), also by-id      listed
//   ttyACM0  an Arduino (cdc_acm, USB maker and serial, no product), by-id  listed
//   ttyS0    a 16550A with a driver, I/O 0x3F8, IRQ 4                       listed
//   ttyS3    the same at 0x2E8, IRQ 3                                       listed
//   ttyS10   a 16550A at 0x3E8 without an IRQ                               listed
//   ttyAMA0  a UART of a type without a name (the driver's name stands)     listed
//   ttyS1    a UART slot with a driver and type 0: no hardware              not listed
//   ttyS2    a type but no device, so no driver                             not listed
//   ttyUSB1  a driver but no node in /dev                                   not listed
//   tty0     a virtual console: no device                                   not listed
//   by-id/usb-Gone_Adapter-if00  a link to a node that has gone             not listed

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fake_serial {

namespace fs = std::filesystem;

inline void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

inline void Link(const fs::path& link, const std::string& target) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// The tty's class folder under its device (with its attributes), the class link to it and
// the device's link to its driver. device and driver are relative to <root>/sys.
inline void Tty(const fs::path& sys, const std::string& name, const std::string& device,
                const std::string& driver, const std::string& type = "") {
    const fs::path classFolder = sys / device / "tty" / name;
    fs::create_directories(classFolder);
    if (!type.empty()) {
        Write(classFolder / "type", type + "\n");
    }
    // From <sys>/<device>/tty/<name>: three levels up is the device.
    Link(classFolder / "device", "../../../" + fs::path(device).filename().string());
    Link(sys / "class/tty" / name, "../../" + device + "/tty/" + name);
    if (!driver.empty()) {
        fs::create_directories(sys / driver);
        std::string up;
        for (const auto& part : fs::path(device)) {
            (void)part;
            up += "../";
        }
        Link(sys / device / "driver", up + driver);
    }
}

inline void Build(const fs::path& root) {
    const fs::path dev = root / "dev";
    const fs::path sys = root / "sys";
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    Write(sys / usb / "1-1/idVendor", "0403\n");
    Write(sys / usb / "1-1/idProduct", "6001\n");
    Write(sys / usb / "1-1/manufacturer", "FTDI\n");
    Write(sys / usb / "1-1/product", "FT232R USB UART\n");
    Write(sys / usb / "1-1/serial", "A50285BI\n");
    Tty(sys, "ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0", "bus/usb-serial/drivers/ftdi_sio");
    Write(sys / usb / "1-2/idVendor", "2341\n");
    Write(sys / usb / "1-2/idProduct", "0043\n");
    Write(sys / usb / "1-2/manufacturer", "Arduino (www.arduino.cc)\n");
    Write(sys / usb / "1-2/serial", "7563331313335171E0A1\n");
    Tty(sys, "ttyACM0", usb + "/1-2/1-2:1.0", "bus/usb/drivers/cdc_acm");
    Write(sys / usb / "1-3/idVendor", "067b\n");
    Tty(sys, "ttyUSB1", usb + "/1-3/1-3:1.0/ttyUSB1", "bus/usb-serial/drivers/pl2303");

    const std::string port = "bus/serial-base/drivers/port";
    Tty(sys, "ttyS0", "devices/pnp0/00:04/00:04:0/00:04:0.0", port, "4");
    Write(sys / "devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0/port", "0x3F8\n");
    Write(sys / "devices/pnp0/00:04/00:04:0/00:04:0.0/tty/ttyS0/irq", "4\n");
    const std::string platform = "devices/platform/serial8250/serial8250:0";
    Tty(sys, "ttyS1", platform + "/serial8250:0.1", port, "0");
    Tty(sys, "ttyS3", platform + "/serial8250:0.3", port, "4");
    Write(sys / platform / "serial8250:0.3/tty/ttyS3/port", "0x2E8\n");
    Write(sys / platform / "serial8250:0.3/tty/ttyS3/irq", "3\n");
    Tty(sys, "ttyS10", platform + "/serial8250:0.10", port, "4");
    Write(sys / platform / "serial8250:0.10/tty/ttyS10/port", "0x3E8\n");
    Tty(sys, "ttyAMA0", "devices/platform/fe201000.serial/fe201000.serial:0/fe201000.serial:0.0",
        "bus/amba/drivers/uart-pl011", "32");
    // A class entry without a device: the attributes are there, the driver is not.
    fs::create_directories(sys /
                           "devices/platform/serial8250/serial8250:0/serial8250:0.2/tty/ttyS2");
    Write(sys / "devices/platform/serial8250/serial8250:0/serial8250:0.2/tty/ttyS2/type", "4\n");
    Link(sys / "class/tty/ttyS2",
         "../../devices/platform/serial8250/serial8250:0/serial8250:0.2/tty/ttyS2");
    fs::create_directories(sys / "devices/virtual/tty/tty0");
    Link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");

    for (const char* node :
         {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS10", "ttyAMA0", "tty0"}) {
        Write(dev / node, "");
    }
    Link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    Link(dev / "serial/by-id/usb-Arduino__www.arduino.cc__0043_7563331313335171E0A1-if00",
         "../../ttyACM0");
    Link(dev / "serial/by-id/usb-Gone_Adapter-if00", "../../ttyUSB7");
}

// What a lister is to list of the tree, its device folder named as given: (name, description).
inline std::vector<std::pair<std::string, std::string>> Listed(const std::string& dev) {
    const std::string byId = dev + "/serial/by-id/";
    const std::string arduino = "Arduino (www.arduino.cc), serial 7563331313335171E0A1";
    const std::string ftdi = "FTDI FT232R USB UART, serial A50285BI";
    return {
        {byId + "usb-Arduino__www.arduino.cc__0043_7563331313335171E0A1-if00",
         dev + "/ttyACM0, " + arduino},
        {byId + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", dev + "/ttyUSB0, " + ftdi},
        {dev + "/ttyS0", "16550A UART, I/O 0x3F8, IRQ 4"},
        {dev + "/ttyS3", "16550A UART, I/O 0x2E8, IRQ 3"},
        {dev + "/ttyS10", "16550A UART, I/O 0x3E8"},
        {dev + "/ttyUSB0", ftdi},
        {dev + "/ttyACM0", arduino},
        {dev + "/ttyAMA0", "uart-pl011 UART"},
    };
}

}  // namespace fake_serial
