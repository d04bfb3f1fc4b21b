// The Windows lister under Wine, on entries the test makes and removes again: two values of
// the registry's SERIALCOMM map (COM names far above those the test prefix maps to devices,
// and never opened) and a device of the ports class that gives one of them a friendly name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "system/SerialPortList.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <setupapi.h> needs <windows.h> before it.
#include <setupapi.h>

namespace {

const wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

class SerialPortListWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The map is volatile, made anew at every start of the system.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &m_map, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [device, com] : kValues) {
            ASSERT_TRUE(SetString(m_map, device, com));
        }
        // A device of the ports class whose own key names COM100.
        m_devices = SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
        ASSERT_NE(m_devices, INVALID_HANDLE_VALUE);
        m_device.cbSize = sizeof m_device;
        ASSERT_TRUE(SetupDiCreateDeviceInfoW(m_devices, L"PORTS", &kPortsClass, nullptr, nullptr,
                                             DICD_GENERATE_ID, &m_device));
        ASSERT_TRUE(SetupDiRegisterDeviceInfo(m_devices, &m_device, 0, nullptr, nullptr, nullptr));
        m_registered = true;
        const std::wstring friendly = L"Corvinetta Test Adapter (COM100)";
        ASSERT_TRUE(SetupDiSetDeviceRegistryPropertyW(
            m_devices, &m_device, SPDRP_FRIENDLYNAME,
            reinterpret_cast<const BYTE*>(friendly.c_str()),
            static_cast<DWORD>((friendly.size() + 1) * sizeof(wchar_t))));
        HKEY key = SetupDiCreateDevRegKeyW(m_devices, &m_device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                           nullptr, nullptr);
        ASSERT_NE(key, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetString(key, L"PortName", L"COM100"));
        RegCloseKey(key);
    }

    void TearDown() override {
        if (m_map != nullptr) {
            for (const auto& [device, com] : kValues) {
                RegDeleteValueW(m_map, device);
            }
            RegCloseKey(m_map);
        }
        if (m_devices != INVALID_HANDLE_VALUE) {
            if (m_registered) {
                SetupDiRemoveDevice(m_devices, &m_device);
            }
            SetupDiDestroyDeviceInfoList(m_devices);
        }
    }

    const std::vector<std::pair<const wchar_t*, const wchar_t*>> kValues = {
        {L"\\Device\\CorvinettaTest100", L"COM100"}, {L"\\Device\\CorvinettaTest99", L"COM99"}};
    HKEY m_map = nullptr;
    HDEVINFO m_devices = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA m_device{};
    bool m_registered = false;
};

TEST_F(SerialPortListWin32Test, ListsTheMapsComNamesInNaturalOrderWithTheirFriendlyNames) {
    std::vector<std::pair<std::string, std::string>> ours;
    for (const SerialPortEntry& entry : ListSerialPorts()) {
        const std::string name = entry.name.Text();
        if (name == "COM99" || name == "COM100") {
            ours.emplace_back(name, entry.description.Text());
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM99", "\\Device\\CorvinettaTest99"},  // no friendly name: the driver's device
        {"COM100", "Corvinetta Test Adapter (COM100)"},
    };
    EXPECT_EQ(ours, expected);
}

TEST_F(SerialPortListWin32Test, APortThatLeavesTheMapLeavesTheList) {
    ASSERT_EQ(RegDeleteValueW(m_map, L"\\Device\\CorvinettaTest100"), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const SerialPortEntry& entry : ListSerialPorts()) {
        names.emplace_back(entry.name.Text());
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM100"), 0)
        << "the device of the ports class alone is no port present";
    EXPECT_EQ(std::count(names.begin(), names.end(), "COM99"), 1);
}

}  // namespace
