#include "system/SerialPortList.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <setupapi.h> needs <windows.h> before it.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <string>

#include "system/WideText.h"

// The registry's SERIALCOMM map holds one value per port present (the driver's device name,
// its data the COM name); the setup API knows the names shown to people. Neither opens a port.

namespace {

// The setup class of serial and parallel ports, and the interface serial port drivers of
// other classes (modems, vendors' own) register.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// A string value of the key, without the terminating zeros it may or may not have.
std::wstring StringValue(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::wstring FriendlyName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(
            set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(text.data()),
            static_cast<DWORD>(text.size() * sizeof(wchar_t)), nullptr) ||
        type != REG_SZ) {
        return {};
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// Friendly names by the upper-case port name that the device's own key gives it.
void AddFriendlyNames(const GUID& guid, DWORD flags, std::map<std::wstring, std::wstring>& names) {
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        const std::wstring port = StringValue(key, L"PortName");
        RegCloseKey(key);
        const std::wstring friendly = port.empty() ? std::wstring() : FriendlyName(set, device);
        if (!friendly.empty()) {
            names.emplace(Upper(port), friendly);  // the first set's name stays
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<SerialPortEntry> ListSerialPorts() {
    std::vector<SerialPortEntry> ports;
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &map) != ERROR_SUCCESS) {
        return ports;  // no port present
    }
    std::vector<std::pair<std::wstring, std::wstring>> found;  // COM name, device name
    DWORD longestName = 0;
    RegQueryInfoKeyW(map, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &longestName, nullptr, nullptr, nullptr);
    for (DWORD i = 0;; ++i) {
        std::wstring device(longestName + 2, L'\0');
        DWORD length = static_cast<DWORD>(device.size());
        const LONG result =
            RegEnumValueW(map, i, device.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS) {
            continue;
        }
        device.resize(length);
        const std::wstring com = StringValue(map, device.c_str());
        if (!com.empty()) {
            found.emplace_back(com, device);
        }
    }
    RegCloseKey(map);

    std::map<std::wstring, std::wstring> friendly;
    AddFriendlyNames(kPortsClass, DIGCF_PRESENT, friendly);
    AddFriendlyNames(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, friendly);
    for (const auto& [com, device] : found) {
        auto it = friendly.find(Upper(com));
        const std::wstring& description = it != friendly.end() ? it->second : device;
        ports.push_back({CByteString(Utf8FromWide(com).c_str()),
                         CByteString(Utf8FromWide(description).c_str())});
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return PortNameBefore(a.name.Text(), b.name.Text());
    });
    return ports;
}
