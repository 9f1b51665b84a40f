// The whole program and a simulated phone with wireless debugging, on the network of a
// namespace of their own (wireless_pairing_test.sh): "+" → "无线配对", the phone found by mDNS
// picked, its code typed and paired, as a user does it; then, once the phone's TLS port has
// moved, a click on the listed phone finds it again by mDNS and mirrors it over TLS. The
// program's named items and models come from its state file (VEXMIRA_STATE_FILE); the phone's
// side from its event log.
#include "support/program_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

using namespace vexmira::test;

namespace {

constexpr const char *Code = "482916";

class WirelessProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
    }

    QString statePath() const { return work.filePath("state.json"); }
    QJsonObject state(const char *model) const { return stateModel(statePath(), model); }
    std::string context()
    {
        return "pairing " + QJsonDocument(state("wirelessPairing")).toJson(QJsonDocument::Compact).left(1500).toStdString()
             + "\npanel " + QJsonDocument(state("panel")).toJson(QJsonDocument::Compact).left(1500).toStdString()
             + "\nnotice " + QJsonDocument(state("notice")).toJson(QJsonDocument::Compact).toStdString() + "\n"
             + (program ? program->console().right(3000).toStdString() : std::string());
    }
    // A named item's place on the screen, once it has stayed put for a moment (popups open
    // with a transition).
    std::optional<QRect> item(const QString &name) const
    {
        const QJsonObject o = state("window").value("items").toObject().value(name).toObject();
        if (o.isEmpty())
            return std::nullopt;
        return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt());
    }
    void clickItem(const QString &name)
    {
        std::optional<QRect> place;
        PrivateDisplay::waitFor([&] {
            const std::optional<QRect> first = item(name);
            QThread::msleep(300);
            place = item(name);
            return first && place == first;
        });
        ASSERT_TRUE(place) << name.toStdString() << " not shown\n" << context();
        click(display, place->center(), 1);
    }
    // The phone's events of one kind, in order.
    QList<QJsonObject> events(const QString &kind) const
    {
        QList<QJsonObject> out;
        QFile file(eventsPath);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                if (e.value("event").toString() == kind)
                    out << e;
            }
        return out;
    }

    PrivateDisplay display{true};
    QTemporaryDir work;
    QString eventsPath = work.filePath("events.jsonl");
    std::optional<Program> program;
};

TEST_F(WirelessProgramTest, PairsByCodeThenFindsThePhoneAgainAfterItsPortMoved)
{
    Simulator phone({"--wireless", "--mdns", "--pairing-code", Code, "--auth", "reject", "--events", eventsPath});
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    QProcessEnvironment env = mirroringEnvironment(phone);
    env.insert("VEXMIRA_STATE_FILE", statePath());
    program.emplace(display, env);

    ASSERT_NO_FATAL_FAILURE(clickItem("addButton"));
    ASSERT_NO_FATAL_FAILURE(clickItem("addWirelessItem"));
    // The phone offers pairing on the network: the dialog lists it by its GUID.
    QString guid;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonArray found = state("wirelessPairing").value("discovered").toArray();
        guid = found.isEmpty() ? QString() : found.first().toObject().value("name").toString();
        return !guid.isEmpty() && item("discovered_" + guid).has_value();
    })) << context();
    ASSERT_NO_FATAL_FAILURE(clickItem("discovered_" + guid));
    ASSERT_NO_FATAL_FAILURE(clickItem("codeField"));
    display.run("xdotool", {"type", "--delay", "40", Code});
    ASSERT_NO_FATAL_FAILURE(clickItem("pairButton"));
    ASSERT_TRUE(waitForState(statePath(), "wirelessPairing", "status", QStringLiteral("paired"))) << context();
    EXPECT_EQ(state("wirelessPairing").value("pairedGuid").toString(), guid);
    EXPECT_EQ(events("paired").size(), 1);
    // Closed, and gone from the screen (while it fades out it still takes the clicks).
    display.run("xdotool", {"key", "Escape"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return !item("pairButton"); })) << context();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return panelLists(statePath(), guid); })) << context();

    // The phone's TLS port moves (as after a reboot or a new Wi-Fi): the program knows the phone
    // by its GUID only and looks it up again when it connects.
    const qsizetype ports = events("tls-port").size();
    phone.command("move-tls-port");
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return events("tls-port").size() > ports; }));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonObject panel = state("panel");
        return !panel.value("busy").toBool() && !panel.value("refreshing").toBool();
    })) << context();
    XWindow window;
    ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
    ASSERT_TRUE(waitForState(statePath(), "session", "running", true)) << context();
    EXPECT_GE(events("tls-connected").size(), 1) << context();
    EXPECT_TRUE(events("tls-refused").isEmpty()) << context();
}

} // namespace
