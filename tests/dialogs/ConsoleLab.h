#pragma once
// A small lab for the console tests: a 2008 R2 and a 2012 R2 host with credentials, each with a
// running machine and one that is off, served by the lab's console service.
#include "lab/Lab.h"
#include "lab/console/ConsoleService.h"

#include <QByteArray>

#include <memory>

namespace consoletest {

inline constexpr char kOldHost[] = "HV08";
inline constexpr char kNewHost[] = "HV12";
inline constexpr char kUser[] = "LAB\\hvadmin";
inline constexpr char kPassword[] = "Lab-Pass1";
inline constexpr char kOldRunning[] = "0D9F3E44-1B7A-4C2D-9A51-2E8C7F6B0A01";
inline constexpr char kOldOff[] = "0D9F3E44-1B7A-4C2D-9A51-2E8C7F6B0A02";
inline constexpr char kNewRunning[] = "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01";
inline constexpr char kNewTwoDrives[] = "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B02";

inline QByteArray labJson()
{
    auto machines = [](const char *running, const char *second, const char *prefix) {
        return QByteArray(R"([
        { "name": ")") + running + R"(", "elementName": ")" + prefix + R"(-WEB", "state": "running", "guestOS": "Windows Server" },
        { "name": ")" + second + R"(", "elementName": ")" + prefix + R"(-FILES", "state": "off",
          "devices": [
            { "id": ")" + prefix + R"(-0000-0000-0000-000000000001", "kind": "ideController", "address": 0 },
            { "id": ")" + prefix + R"(-0000-0000-0000-000000000002", "kind": "ideController", "address": 1 },
            { "id": ")" + prefix + R"(-0000-0000-0000-000000000003", "kind": "dvdDrive", "parent": ")" + prefix + R"(-0000-0000-0000-000000000001" },
            { "id": ")" + prefix + R"(-0000-0000-0000-000000000004", "kind": "dvdDrive", "parent": ")" + prefix + R"(-0000-0000-0000-000000000002" },
            { "id": ")" + prefix + R"(-0000-0000-0000-000000000005", "kind": "dvdMedia", "parent": ")" + prefix + R"(-0000-0000-0000-000000000004",
              "path": "C:\\ISO\\setup.iso" } ] } ])";
    };
    return QByteArray(R"({ "hosts": [
      { "name": ")") + kOldHost + R"(", "generation": "2008R2", "credentials": { "user": "LAB\\hvadmin", "password": ")" + kPassword + R"(" },
        "machines": )" + machines(kOldRunning, kOldOff, "0D9F3E44") + R"( },
      { "name": ")" + kNewHost + R"(", "generation": "2012R2", "credentials": { "user": "LAB\\hvadmin", "password": ")" + kPassword + R"(" },
        "machines": )" + machines(kNewRunning, kNewTwoDrives, "7C21A0B5") + R"( } ] })";
}

struct ConsoleLab {
    std::unique_ptr<lab::Lab> hosts = lab::Lab::fromJson(labJson());
    std::unique_ptr<lab::ConsoleService> service;
    explicit ConsoleLab(lab::ConsoleServiceOptions options = {})
    {
        hosts->install();
        service = std::make_unique<lab::ConsoleService>(*hosts, options);
    }
    ~ConsoleLab()
    {
        service.reset();
        hosts->uninstall(*wmi::Directory::global());
    }
};

} // namespace consoletest
