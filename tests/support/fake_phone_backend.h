#pragma once
// A USB side for the device manager that tests script: the attached phones, the chooser's
// answer, how opening a link fails, and plug notifications on demand.

#include "adb/adb_connection.h"
#include "adb/loopback_link.h"
#include "adb/manager/device_manager.h"
#include "adb/manager/phone_backend.h"
#include "core/error.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vexmira::test {

using DeviceManagerHandshake = adb::DeviceManager::Handshake;

// Lets a held handshake on this phone end complete.
inline QCoro::Task<void> releaseHandshake(adb::LoopbackLink &phoneEnd)
{
    co_await phoneEnd.writePacket(adb::AdbPacket::make(adb::AdbCommand::Connect, 0x01000001, 4096,
                                                       QByteArray("device::"), false));
}

class FakePhoneBackend : public adb::PhoneBackend {
public:
    struct State {
        bool supported = true;
        std::vector<adb::PhoneEntry> attached;
        // What the chooser gives: a phone, nothing (dismissed), or a failure.
        std::optional<adb::PhoneEntry> chosen;
        std::optional<Error> chooserFailure;
        std::optional<Error> listFailure;
        // Failure for openLink, by serial ("" = every device).
        std::map<QString, Error> openFailures;
        // Failure of the handshake, by serial.
        std::map<QString, Error> handshakeFailures;
        std::vector<std::function<void()>> watchers;
        int openCount = 0;
        // Hold each handshake until the test lets the phone end speak (releaseHandshake).
        bool holdHandshake = false;
        // When set, each phone end goes to it (a simulator that speaks ADB itself, with the
        // manager's real handshake) instead of the scripted handshake's packet.
        std::function<void(std::shared_ptr<adb::LoopbackLink>)> servePhone;
        // The host ends of the links handed out, to see which are still open.
        std::vector<std::shared_ptr<adb::LoopbackLink>> links;
        std::vector<std::shared_ptr<adb::LoopbackLink>> phoneEnds;
    };

    explicit FakePhoneBackend(std::shared_ptr<State> state) : _state(std::move(state)) {}

    bool isSupported() const override { return _state->supported; }

    QCoro::Task<std::optional<adb::PhoneEntry>> requestDevice() override
    {
        if (_state->chooserFailure)
            throw *_state->chooserFailure;
        if (_state->chosen)
            _state->attached.push_back(*_state->chosen);
        co_return std::optional<adb::PhoneEntry>(_state->chosen); // a copy: co_return moves from lvalues
    }

    QCoro::Task<std::vector<adb::PhoneEntry>> getDevices() override
    {
        if (_state->listFailure)
            throw *_state->listFailure;
        co_return std::vector<adb::PhoneEntry>(_state->attached);
    }

    QCoro::Task<std::shared_ptr<adb::AdbLink>> openLink(adb::PhoneEntry phone) override
    {
        ++_state->openCount;
        for (const QString &key : {phone.serial, QString()}) {
            auto it = _state->openFailures.find(key);
            if (it != _state->openFailures.end())
                throw it->second;
        }
        auto [host, device] = adb::LoopbackLink::createPair(phone.serial);
        _state->links.push_back(host);
        _state->phoneEnds.push_back(device);
        if (_state->servePhone)
            _state->servePhone(device);
        else if (!_state->holdHandshake)
            co_await releaseHandshake(*device);
        co_return host;
    }

    // A stand-in for the ADB handshake: waits for the phone end's first packet, then fails
    // as scripted for the serial or makes a connection on the link.
    static DeviceManagerHandshake handshake(std::shared_ptr<State> state)
    {
        return [state](std::shared_ptr<adb::AdbLink> link, adb::AdbKeyStore &) {
            return fakeHandshake(state, std::move(link));
        };
    }

    std::unique_ptr<QObject> watch(std::function<void()> onChange) override
    {
        auto token = std::make_unique<QObject>();
        const size_t index = _state->watchers.size();
        _state->watchers.push_back(std::move(onChange));
        QObject::connect(token.get(), &QObject::destroyed, [state = _state, index] {
            state->watchers[index] = nullptr;
        });
        return token;
    }

private:
    static QCoro::Task<std::unique_ptr<adb::AdbConnection>> fakeHandshake(std::shared_ptr<State> state,
                                                                          std::shared_ptr<adb::AdbLink> link)
    {
        const std::optional<adb::AdbPacket> first = co_await link->readPacket();
        if (!first)
            throw Error(QStringLiteral("Connection closed unexpectedly"), ErrorKind::NetworkError);
        auto it = state->handshakeFailures.find(link->serial());
        if (it != state->handshakeFailures.end())
            throw it->second;
        co_return std::make_unique<adb::AdbConnection>(
            link->serial(), link, adb::AdbProtocolVersion, adb::AdbMaxPayloadSize,
            adb::DeviceBanner{}, adb::defaultClientFeatures(), adb::StreamMuxOptions{});
    }

    std::shared_ptr<State> _state;
};

// Plugs (or unplugs) a phone and tells every live watcher.
inline void notifyWatchers(FakePhoneBackend::State &state)
{
    for (const auto &watcher : state.watchers)
        if (watcher)
            watcher();
}

inline int openLinks(const FakePhoneBackend::State &state)
{
    int open = 0;
    for (const auto &link : state.links)
        open += link->isClosed() ? 0 : 1;
    return open;
}

inline adb::PhoneEntry usbEntry(const QString &serial, const QString &name)
{
    return adb::PhoneEntry{serial, name, QString(), std::nullopt};
}

} // namespace vexmira::test
