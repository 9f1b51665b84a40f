#pragma once
// Shared pieces of the fuzz targets that run the ADB stack over a ScriptLink.

#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "fuzz_driver.h"
#include "script_link.h"

#include <QCoro/QCoroTask>

#include <cstdio>

#include <memory>
#include <vector>

namespace vexmira::fuzz {

// The payload limit negotiated in these targets: small, so mutated lengths cross it often.
inline constexpr uint32_t FuzzMaxPayload = 4096;
inline constexpr uint32_t FuzzDelayedAckWindow = 3 * FuzzMaxPayload;

struct Harness {
    std::shared_ptr<ScriptLink> link;
    std::shared_ptr<adb::AdbDevice> device;
    std::vector<QCoro::Task<void>> tasks;

    // A connected device on a fresh ScriptLink with the phone features given.
    Harness(const QStringList &phoneFeatures, bool delayedAck, bool oldVersion,
            ScriptLink::Options linkOptions = {})
    {
        linkOptions.delayedAckWindow = delayedAck ? FuzzDelayedAckWindow : 0;
        linkOptions.hostMaxPayload = FuzzMaxPayload;
        link = std::make_shared<ScriptLink>(linkOptions);
        link->setMaxPayloadLimit(FuzzMaxPayload);
        adb::StreamMuxOptions mux;
        mux.calculateChecksum = oldVersion;
        mux.appendNullToServiceString = oldVersion;
        mux.initialDelayedAckBytes = linkOptions.delayedAckWindow;
        mux.maxPayloadSize = FuzzMaxPayload;
        adb::DeviceBanner banner;
        banner.features = phoneFeatures;
        auto connection = std::make_unique<adb::AdbConnection>(
            link->serial(), link, oldVersion ? 0x01000000u : adb::AdbProtocolVersion,
            FuzzMaxPayload, banner, adb::defaultClientFeatures(), mux);
        device = std::make_shared<adb::AdbDevice>(std::move(connection));
    }

    bool allDone() const
    {
        for (const auto &t : tasks)
            if (!t.isReady())
                return false;
        return true;
    }

    // Runs until every task finished; a task still waiting once the phone's script is
    // exhausted and the connection has ended is a hang.
    void finish(const char *what)
    {
        drain([this] { return allDone(); });
        FUZZ_CHECK(allDone(), QStringLiteral("%1: a task still waits once the phone stopped").arg(QLatin1String(what)));
        std::shared_ptr<adb::StreamMux> mux = device->transport().mux().shared_from_this();
        device.reset(); // closes the connection
        drain([&] { return mux->isDisconnected(); });
        FUZZ_CHECK(mux->isDisconnected(), QStringLiteral("%1: the connection did not end").arg(QLatin1String(what)));
        FUZZ_CHECK(mux->liveStreamCount() == 0, QStringLiteral("streams left in the table after the end"));
        tasks.clear();
    }
};

} // namespace vexmira::fuzz
